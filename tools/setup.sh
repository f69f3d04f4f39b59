#!/usr/bin/env bash
# Installs what building and testing vorliq needs on a fresh Debian machine with R.
# Idempotent: installs only what is missing, and runs apt-get update at most once.
set -euo pipefail

debian_packages=(cmake g++ make libgtest-dev nlohmann-json3-dev zlib1g-dev libzstd-dev libsnappy-dev r-cran-rcpp r-cran-testthat r-cran-jsonlite r-cran-hms r-cran-cli)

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
# R itself can load what the package and its tests need, else take it from CRAN.
Rscript -e '
need <- c("Rcpp", "hms", "cli", "testthat", "jsonlite")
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
