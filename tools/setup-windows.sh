#!/usr/bin/env bash
# Installs what the Windows stage of the test command needs, idempotently: Debian's
# mingw-w64 cross compiler (POSIX thread model, which std::thread needs), Wine to run the
# result, GoogleTest's sources to build for Windows, and the Windows iconv.
#
# The iconv: CRAN's Windows builds link Rtools' GNU libiconv, but Debian ships neither
# GNU libiconv's sources nor a mingw build of it. What Debian does ship is R's own
# Windows iconv (win_iconv, in the r-base source package), the other iconv an R package
# meets on Windows. It is the stricter test of the two: it is the one that knows fewer
# names and converts invalid bytes instead of refusing them, so a converter that behaves
# like glibc's with it behaves so with GNU libiconv too.
#
#   tools/setup-windows.sh DIR   leaves win_iconv.c and its iconv.h in DIR
set -euo pipefail

iconv_dir=${1:?usage: setup-windows.sh DIR}

debian_packages=(mingw-w64 g++-mingw-w64-x86-64-posix wine64 googletest)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup-windows: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f "$iconv_dir/win_iconv.c" ] && [ -f "$iconv_dir/iconv.h" ]; then
  exit 0
fi

# Source packages need deb-src entries: the machine's own Debian entries, as sources.
download_r_source() {
  (cd "$1" && apt-get source --download-only -qq r-base >/dev/null 2>&1)
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! download_r_source "$work"; then
  echo "setup-windows: adding deb-src entries to fetch the r-base source package"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      as_root tee /etc/apt/sources.list.d/vorliq-deb-src.sources >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/vorliq-deb-src.list >/dev/null
  fi
  as_root apt-get update -qq
  download_r_source "$work"
fi

tarball=$(ls "$work"/r-base_*.orig.tar.*)
tar xf "$tarball" -C "$work" --wildcards '*/src/extra/win_iconv/win_iconv.c' '*/src/gnuwin32/fixed/h/iconv.h'
mkdir -p "$iconv_dir"
cp "$work"/*/src/extra/win_iconv/win_iconv.c "$work"/*/src/gnuwin32/fixed/h/iconv.h "$iconv_dir/"
echo "setup-windows: win_iconv from $(basename "$tarball")"
