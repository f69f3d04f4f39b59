#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs vorliq, and reads the
# sample SAS file the package ships, printing its data frame and information list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/setup.sh"
rlib="$root/build/rlib"
mkdir -p "$rlib"
R CMD INSTALL --library="$rlib" . >"$root/build/main-install.log" 2>&1 ||
  { tail -40 "$root/build/main-install.log"; exit 1; }
R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" Rscript "$root/tools/main.R"
