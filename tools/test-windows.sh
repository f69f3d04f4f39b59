#!/usr/bin/env bash
# The Windows stage of the test command: cross-compiles the native suite and tools for
# 64-bit Windows (mingw-w64), runs the unit, engine and Parquet tests under Wine, and
# checks that sas7bdat-dump prints for every corpus file exactly what the Linux build
# prints.
#
#   tools/test-windows.sh BUILD_DIR LINUX_DUMP
#
# Writes "passed failed skipped" to BUILD_DIR/windows-results.txt (the unit tests, and
# one test per corpus file) and exits non-zero on any failure. tools/test.sh runs it
# unless VORLIQ_SKIP_WINDOWS=1.
#
# The test build's iconv is R's win_iconv (see setup-windows.sh); Rtools' GNU libiconv, the
# package's iconv, is not packaged for mingw in Debian. On Windows single-byte sets are
# read through the built-in tables (win_iconv would turn a US-ASCII 0xC3 into "C"), so
# those behave as on Linux. What win_iconv cannot do skips, naming why (charset_test.cpp):
# it lacks EUC-TW, GB18030, ISO-2022-CN, ISO-2022-CN-EXT, ISO-2022-KR and SHIFT_JISX0213
# (GNU libiconv has them); the test builder cannot encode precomposed Vietnamese into
# WINDOWS-1258 through it; its WINDOWS-1258 maps the unassigned byte 0x81 instead of
# refusing it; and it opens MacRoman into UTF-16LE, where the tables refuse.
# No test is known to fail.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/stage-common.sh"
build=${1:?usage: test-windows.sh BUILD_DIR LINUX_DUMP}
mkdir -p "$build" && build=$(cd "$build" && pwd)  # Wine wants an absolute prefix path
linux_dump=${2:?usage: test-windows.sh BUILD_DIR LINUX_DUMP}
start_stage windows windows "$build"

echo "== Windows setup (mingw-w64, Wine, win_iconv, zstd and snappy)"
if ! "$root/tools/setup-windows.sh" "$out/win_iconv" "$out/codecs" >"$out/setup.log" 2>&1; then
  echo "Windows setup failed:"; tail -20 "$out/setup.log"
  failed=1; finish
fi

# Wine, non-interactive: its own prefix under the build directory, no debug output, no
# offer to install Mono or Gecko, no display. Its first start runs while the build does.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineboot_pid=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Wine prefix (first start, alongside the build)"
  "$wine" wineboot --init >"$out/wineboot.log" 2>&1 &
  wineboot_pid=$!
fi

# The programs the stage builds and runs: the native suites, and the dump it compares.
suites=(vorliq-native-tests vorliq-engine-tests vorliq-parquet-tests vorliq-arrow-tests)
# A debug build (assertions on) without debug information: nothing reads it under Wine,
# and writing it doubles the compile and link time.
echo "== Windows cross build"
if ! cmake -S "$root/tests/native" -B "$out/native" \
      -DCMAKE_TOOLCHAIN_FILE="$root/tests/native/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 -DVORLIQ_SANITIZE=OFF \
      -DVORLIQ_WIN_ICONV_DIR="$out/win_iconv" -DVORLIQ_CODEC_PREFIX="$out/codecs" \
      -DVORLIQ_GTEST_SOURCE_DIR=/usr/src/googletest "${compiler_launcher[@]}" >"$out/cmake.log" 2>&1 ||
   ! cmake --build "$out/native" -j"$(nproc)" --target "${suites[@]}" sas7bdat-dump >"$out/build.log" 2>&1; then
  echo "Windows build failed:"; tail -40 "$out/build.log" "$out/cmake.log" 2>/dev/null
  failed=1; finish
fi

# The Windows package has every codec (Rtools ships the three libraries): so must this build.
if ! grep -q "Parquet compression built in: gzip, zstd, snappy" "$out/cmake.log"; then
  echo "Windows build lacks a compression library:"; grep "Parquet compression" "$out/cmake.log"
  failed=$((failed + 1))
fi

[ -z "$wineboot_pid" ] || wait "$wineboot_pid"

# The unit tests, the engine tests (decode thread and hand-off) and the Parquet writer's
# tests.
for tests in "${suites[@]}"; do
  echo "== Windows $tests (Wine)"
  run_stage_gtest "$out/native" "$tests.exe" "$out/$tests.log" "$wine"
done

echo "== Windows corpus conformance (sas7bdat-dump, Wine against Linux)"
compare_corpus_dumps windows "$linux_dump" "$out/conformance" "$out/native/sas7bdat-dump.exe" "$wine"
finish
