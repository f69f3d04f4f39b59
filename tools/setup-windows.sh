#!/usr/bin/env bash
# Installs what the Windows stage of the test command needs, idempotently: Debian's
# mingw-w64 cross compiler (POSIX thread model, which std::thread needs), Wine to run the
# result, GoogleTest's sources to build for Windows, the Windows iconv, and the
# compression libraries of the Parquet writer.
#
# The iconv: CRAN's Windows builds link Rtools' GNU libiconv, but Debian ships neither
# GNU libiconv's sources nor a mingw build of it. What Debian does ship is R's own
# Windows iconv (win_iconv, in the r-base source package), the other iconv an R package
# meets on Windows. It is the stricter test of the two: it is the one that knows fewer
# names and converts invalid bytes instead of refusing them, so a converter that behaves
# like glibc's with it behaves so with GNU libiconv too.
#
# The compression libraries: Debian packages zlib for mingw, but not zstd or snappy.
# Those two are cross-compiled from Debian's source packages into static libraries (the
# libraries only, no programs or tests), as Rtools ships them.
#
#   tools/setup-windows.sh ICONV_DIR CODEC_PREFIX
#     leaves win_iconv.c and its iconv.h in ICONV_DIR, and the zstd and snappy headers
#     and static libraries in CODEC_PREFIX/include and CODEC_PREFIX/lib
set -euo pipefail

iconv_dir=${1:?usage: setup-windows.sh ICONV_DIR CODEC_PREFIX}
codec_prefix=${2:?usage: setup-windows.sh ICONV_DIR CODEC_PREFIX}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/stage-common.sh"
toolchain="$root/tests/native/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32

debian_packages=(mingw-w64 g++-mingw-w64-x86-64-posix wine64 googletest libz-mingw-w64-dev cmake dpkg-dev)

install_debian_packages setup-windows "${debian_packages[@]}"

have_iconv() {
  [ -f "$iconv_dir/win_iconv.c" ] && [ -f "$iconv_dir/iconv.h" ]
}
have_codecs() {
  [ -f "$codec_prefix/lib/libzstd.a" ] && [ -f "$codec_prefix/include/zstd.h" ] &&
    [ -f "$codec_prefix/lib/libsnappy.a" ] && [ -f "$codec_prefix/include/snappy-c.h" ]
}
if have_iconv && have_codecs; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A source package into $work/PACKAGE: its newest version the archive serves (a security
# update's sources may be missing from a mirror that has its binaries).
fetch_source() {
  local version
  for version in $(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -rV); do
    rm -rf "${work:?}/$1" && mkdir -p "$work/$1"
    if (cd "$work/$1" && apt-get source --download-only -qq "$1=$version" >/dev/null 2>&1); then
      return 0
    fi
  done
  return 1
}
# Source packages need deb-src entries: the machine's own Debian entries, as sources.
download_source() {
  if ! fetch_source "$1"; then
    echo "setup-windows: adding deb-src entries to fetch the source package $1"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        as_root tee /etc/apt/sources.list.d/vorliq-deb-src.sources >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' |
        as_root tee /etc/apt/sources.list.d/vorliq-deb-src.list >/dev/null
    fi
    as_root apt-get update -qq
    fetch_source "$1"
  fi
}

if ! have_iconv; then
  download_source r-base
  tarball=$(ls "$work"/r-base/r-base_*.orig.tar.*)
  tar xf "$tarball" -C "$work/r-base" --wildcards '*/src/extra/win_iconv/win_iconv.c' '*/src/gnuwin32/fixed/h/iconv.h'
  mkdir -p "$iconv_dir"
  cp "$work"/r-base/*/src/extra/win_iconv/win_iconv.c "$work"/r-base/*/src/gnuwin32/fixed/h/iconv.h "$iconv_dir/"
  echo "setup-windows: win_iconv from $(basename "$tarball")"
fi

if ! have_codecs; then
  download_source libzstd
  download_source snappy
  # Unpacked with Debian's patches applied (apt has checked the files against the archive).
  dpkg-source -q --no-check -x "$work"/libzstd/libzstd_*.dsc "$work/zstd-src" >/dev/null
  dpkg-source -q --no-check -x "$work"/snappy/snappy_*.dsc "$work/snappy-src" >/dev/null
  staging="$work/prefix"
  mkdir -p "$staging/include" "$staging/lib" "$work/zstd-objects"

  # zstd: its library sources compiled directly, as its own Makefile does (the x86-64
  # assembly is for ELF targets; the C fallback replaces it on Windows).
  find "$work/zstd-src/lib/common" "$work/zstd-src/lib/compress" "$work/zstd-src/lib/decompress" -name '*.c' -print0 |
    xargs -0 -P "$(nproc)" -I{} sh -c \
      '"$0" -O2 -DZSTD_DISABLE_ASM -DXXH_NAMESPACE=ZSTD_ -c "$1" -o "$2/$(basename "$1" .c).o"' \
      "$triplet-gcc-posix" {} "$work/zstd-objects"
  "$triplet-ar" rcs "$staging/lib/libzstd.a" "$work/zstd-objects"/*.o
  cp "$work/zstd-src/lib/zstd.h" "$work/zstd-src/lib/zstd_errors.h" "$staging/include/"

  # snappy: its CMake build, the library only.
  cmake -S "$work/snappy-src" -B "$work/snappy-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DSNAPPY_BUILD_TESTS=OFF \
    -DSNAPPY_BUILD_BENCHMARKS=OFF -Wno-dev >/dev/null
  cmake --build "$work/snappy-build" -j"$(nproc)" --target snappy >/dev/null
  cp "$work/snappy-build/libsnappy.a" "$staging/lib/"
  cp "$work/snappy-src/snappy-c.h" "$staging/include/"

  # In place only when complete, so that an interrupted run starts over.
  rm -rf "$codec_prefix"
  mkdir -p "$(dirname "$codec_prefix")"
  mv "$staging" "$codec_prefix"
  echo "setup-windows: zstd and snappy from $(cd "$work" && ls libzstd/*.dsc snappy/*.dsc | xargs -n1 basename | tr '\n' ' ')"
fi
