#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs vorliq, and reads the
# sample SAS file the package ships, printing its data frame and information list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/setup.sh"
rlib="$root/build/rlib"
mkdir -p "$rlib"
# Compile on every core, and say which file is being compiled: a first build takes a
# few minutes. The full log stays in build/main-install.log.
jobs=$(nproc 2>/dev/null || echo 2)
echo "main: building vorliq into $rlib ($jobs compilers at a time)"
set +o pipefail
MAKEFLAGS="-j$jobs ${MAKEFLAGS:-}" R CMD INSTALL --library="$rlib" . 2>&1 |
  tee "$root/build/main-install.log" |
  sed -nu 's/.* -c \([^ ]*\.cpp\) .*/  compiling \1/p'
status=${PIPESTATUS[0]}
set -o pipefail
[ "$status" -eq 0 ] || { tail -40 "$root/build/main-install.log"; exit 1; }
echo "main: installed"
R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" Rscript "$root/tools/main.R"
