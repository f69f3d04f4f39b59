#!/usr/bin/env bash
# Regenerates the synthetic SAS7BDAT files the R tests use, tests/testthat/fixtures/*.sas7bdat,
# each from the JSON description committed next to it, with the project's builder.
# With --collect it first runs the R tests in recording mode, which adds a fixture (file
# and description) for every synthetic file a test asks for that is not committed yet.
# Uses the builder named by VORLIQ_SAS_BUILDER, or builds one (without sanitizers) in
# build/fixture-native.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
builder=${VORLIQ_SAS_BUILDER:-}
if [ -z "$builder" ]; then
  echo "make-fixtures: building the builder"
  cmake -S tests/native -B build/fixture-native -DCMAKE_BUILD_TYPE=Release -DVORLIQ_SANITIZE=OFF >/dev/null
  cmake --build build/fixture-native --target sas7bdat-build -j2 >/dev/null
  builder="$root/build/fixture-native/sas7bdat-build"
fi
fixtures=tests/testthat/fixtures
mkdir -p "$fixtures"

if [ "${1:-}" = "--collect" ]; then
  echo "make-fixtures: recording the fixtures the R tests ask for"
  rlib="$root/build/rlib"
  mkdir -p "$rlib"
  R CMD INSTALL --no-test-load --library="$rlib" . >"$root/build/fixtures-install.log" 2>&1 ||
    { tail -40 "$root/build/fixtures-install.log"; exit 1; }
  VORLIQ_RECORD_FIXTURES=1 VORLIQ_SAS_BUILDER="$builder" R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" \
    Rscript "$root/tools/run-testthat.R" "$root/build/fixtures-results.txt" >/dev/null
fi

count=0
for desc in "$fixtures"/*.json; do
  [ -e "$desc" ] || continue
  "$builder" "$desc" "${desc%.json}.sas7bdat"
  count=$((count + 1))
done
echo "make-fixtures: built $count fixtures in $fixtures ($(du -sh "$fixtures" | cut -f1))"
