#!/usr/bin/env bash
# Installs what building and testing vorliq needs on a fresh Debian machine with R.
# Idempotent: installs only what is missing, and runs apt-get update at most once.
set -euo pipefail

debian_packages=(cmake g++ make ccache libgtest-dev nlohmann-json3-dev zlib1g-dev libzstd-dev libsnappy-dev r-cran-rcpp r-cran-testthat r-cran-jsonlite r-cran-hms r-cran-cli r-cran-roxygen2 r-cran-data.table)

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
  as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's R packages may be shadowed or absent from an older site library: make sure
# R itself can load what the package, its tests and the documentation check (roxygen2)
# need, else take it from CRAN.
Rscript -e '
need <- c("Rcpp", "hms", "cli", "testthat", "jsonlite", "roxygen2")
have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
if (any(!have)) {
  lib <- .libPaths()[1]
  install.packages(need[!have], lib = lib, repos = "https://cloud.r-project.org", quiet = TRUE)
}
'

# nanoarrow and nanoparquet (the Arrow stream and the Parquet conversion, suggested
# packages) are not packaged by Debian: take them from CRAN, compiled from source.
Rscript -e '
need <- c("nanoarrow", "nanoparquet")
have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
if (any(!have)) {
  Sys.setenv(MAKEFLAGS = "-j2")
  install.packages(need[!have], lib = .libPaths()[1], repos = "https://cloud.r-project.org", quiet = TRUE)
}
'

# Node and DuckDB's Node client: the Parquet read-back tests read every converted file
# with DuckDB as well (tests/testthat/duckdb/read-parquet.js). The client goes into
# build/duckdb-node, pinned by the package.json written there; tools/test.sh points the
# tests at it.
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
  as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
duckdb_node="$root/build/duckdb-node"
duckdb_client_version="1.5.6-r.1"
installed=$(cd "$duckdb_node" 2>/dev/null &&
            node -p 'require("@duckdb/node-api/package.json").version' 2>/dev/null || true)
if [ "$installed" != "$duckdb_client_version" ]; then
  echo "setup: installing @duckdb/node-api $duckdb_client_version into $duckdb_node"
  mkdir -p "$duckdb_node"
  cat >"$duckdb_node/package.json" <<JSON
{
  "name": "vorliq-duckdb-harness",
  "private": true,
  "description": "DuckDB's Node client for the Parquet read-back tests of vorliq",
  "dependencies": { "@duckdb/node-api": "$duckdb_client_version" }
}
JSON
  npm install --prefix "$duckdb_node" --no-audit --no-fund --loglevel=error >/dev/null
fi
