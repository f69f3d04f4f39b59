#!/usr/bin/env bash
# Regenerates the sample file the package ships, inst/extdata/sample.sas7bdat, from its
# description tools/sample.json with the project's synthetic SAS7BDAT builder. Uses the
# builder named by VORLIQ_SAS_BUILDER, or builds one (without sanitizers) in
# build/sample-native.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
builder=${VORLIQ_SAS_BUILDER:-}
if [ -z "$builder" ]; then
  cmake -S tests/native -B build/sample-native -DCMAKE_BUILD_TYPE=Release -DVORLIQ_SANITIZE=OFF >/dev/null
  cmake --build build/sample-native --target sas7bdat-build -j2 >/dev/null
  builder="$root/build/sample-native/sas7bdat-build"
fi
mkdir -p inst/extdata
"$builder" tools/sample.json inst/extdata/sample.sas7bdat
echo "wrote inst/extdata/sample.sas7bdat ($(wc -c < inst/extdata/sample.sas7bdat) bytes)"
