#!/usr/bin/env bash
# The arm64 stage of the test command: cross-compiles the native suite and tools for
# 64-bit ARM Linux (Debian's aarch64 cross compiler, optimised as a release build is, so
# that the optimiser's warnings show), runs the unit and engine tests under qemu-user,
# and checks that sas7bdat-dump prints for every corpus file exactly what the x86-64
# build prints.
#
#   tools/test-arm64.sh BUILD_DIR LINUX_DUMP
#
# Writes "passed failed skipped" to BUILD_DIR/arm64-results.txt (the unit tests, and one
# test per corpus file) and exits non-zero on any failure. tools/test.sh runs it unless
# VORLIQ_SKIP_ARM64=1.
#
# The emulated programs load glibc's arm64 character-set modules (see setup-arm64.sh)
# through GCONV_PATH, handed to them alone by qemu's -E: an x86-64 program given these
# modules fails on every multi-byte character set.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/stage-common.sh"
build=${1:?usage: test-arm64.sh BUILD_DIR LINUX_DUMP}
mkdir -p "$build" && build=$(cd "$build" && pwd)
linux_dump=${2:?usage: test-arm64.sh BUILD_DIR LINUX_DUMP}
start_stage arm64 arm64 "$build"

echo "== arm64 setup (aarch64 cross compiler, qemu-user, arm64 gconv modules)"
if ! "$root/tools/setup-arm64.sh" "$out" >"$out/setup.log" 2>&1; then
  echo "arm64 setup failed:"; tail -20 "$out/setup.log"
  failed=1; finish
fi

# The programs the stage builds and runs: the native suites, and the dump it compares.
suites=(vorliq-native-tests vorliq-engine-tests vorliq-parquet-tests vorliq-arrow-tests)
# Optimised as R builds the package (-O2, where CMake's release default is -O3).
echo "== arm64 cross build (Release)"
if ! cmake -S "$root/tests/native" -B "$out/native" \
      -DCMAKE_TOOLCHAIN_FILE="$root/tests/native/cmake/aarch64-linux-gnu.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVORLIQ_SANITIZE=OFF \
      -DVORLIQ_GTEST_SOURCE_DIR=/usr/src/googletest "${compiler_launcher[@]}" >"$out/cmake.log" 2>&1 ||
   ! cmake --build "$out/native" -j"$(nproc)" --target "${suites[@]}" sas7bdat-dump >"$out/build.log" 2>&1; then
  echo "arm64 build failed:"; tail -40 "$out/build.log" "$out/cmake.log" 2>/dev/null
  failed=1; finish
fi

qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E GCONV_PATH="$out/gconv")

# The unit tests, the engine tests and the Parquet writer tests.
for tests in "${suites[@]}"; do
  echo "== arm64 $tests (qemu)"
  run_stage_gtest "$out/native" "$tests" "$out/$tests.log" "${qemu[@]}"
done

echo "== arm64 corpus conformance (sas7bdat-dump, qemu against x86-64)"
compare_corpus_dumps arm64 "$linux_dump" "$out/conformance" "$out/native/sas7bdat-dump" "${qemu[@]}"
finish
