#!/usr/bin/env bash
# Runs every test of vorliq: installs what is missing, checks the layering of src/ and
# the generated files (.Call glue, NAMESPACE and help pages), builds the native test suites
# under AddressSanitizer/UndefinedBehaviorSanitizer and runs them, runs the engine tests
# once more under ThreadSanitizer, runs R CMD check on the built tarball (the package
# installed with warnings as errors, and the testthat suite), runs the Windows and arm64
# stages, and ends with one line "N passed, N failed, N skipped" summing them. Exits
# non-zero on any failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="$root/build"
mkdir -p "$build"

"$root/tools/setup.sh" || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
. "$root/tools/stage-common.sh"  # compiler_launcher

# The cross stages' setup (Debian packages, the sources they fetch, the codecs built from
# them) runs from here on in the background, mostly waiting on downloads while the native
# suites build; each stage runs its setup again, which then finds everything in place
# (and says what failed, if anything did).
cross_setup() {
  [ "${VORLIQ_SKIP_WINDOWS:-0}" = 1 ] ||
    "$root/tools/setup-windows.sh" "$build/windows/win_iconv" "$build/windows/codecs"
  [ "${VORLIQ_SKIP_ARM64:-0}" = 1 ] || "$root/tools/setup-arm64.sh" "$build/arm64"
}
cross_setup >"$build/cross-setup.log" 2>&1 &
cross_setup_pid=$!

native_passed=0; native_failed=0; native_skipped=0
r_passed=0; r_failed=0; r_skipped=0

# ---- source checks ------------------------------------------------------------------
# The layering of src/ (R headers only in the R layer, no folder including a higher one),
# and the generated files being current: the .Call glue (Rcpp::compileAttributes()) and
# NAMESPACE and man/ (roxygen2). Each check counts as one test.
checks_passed=0; checks_failed=0
for check in "Rscript tools/check-layout.R" "Rscript tools/check-generated.R" "tools/check-docs.sh"; do
  echo "== $check"
  if (cd "$root" && $check); then checks_passed=$((checks_passed + 1)); else checks_failed=$((checks_failed + 1)); fi
done

# Says how long the step since the previous call took.
step_start=$SECONDS
took() { echo "   ($((SECONDS - step_start)) s)"; step_start=$SECONDS; }

# ---- native suite ----------------------------------------------------------------
# Runs one GoogleTest binary and adds its counts to the native totals; a binary that
# fails without a failed test (a sanitizer abort) counts as one failure.
run_gtest() {
  local binary=$1 results=$2 status p f s
  rm -f "$results"
  "$binary" --gtest_brief=1 --gtest_output="json:$results" 2>&1 | tee "${results%.json}.log"
  status=${PIPESTATUS[0]}
  read -r p f s < <(Rscript "$root/tools/gtest-counts.R" "$results")
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  native_passed=$((native_passed + p)); native_failed=$((native_failed + f)); native_skipped=$((native_skipped + s))
}

# The native suites, and the tools the other tests run: the builder of the R tests'
# large files and the dump the cross stages compare against. Benchmarks are not built.
native_suites=(vorliq-native-tests vorliq-engine-tests vorliq-parquet-tests vorliq-arrow-tests)
# The builder comes first: R CMD check, the longest stage, starts as soon as it is there.
echo "== native build (ASan/UBSan): the builder"
native_built=0
if cmake -S tests/native -B "$build/native" -DCMAKE_BUILD_TYPE=Debug -DVORLIQ_SANITIZE=ON \
     "${compiler_launcher[@]}" >"$build/native-cmake.log" 2>&1 &&
   cmake --build "$build/native" -j"$(nproc)" --target sas7bdat-build >"$build/native-build.log" 2>&1; then
  native_built=1
fi
took

# ---- R CMD check, with the testthat suite (in the background) ----------------------
# The built tarball as CRAN would check it, suggested packages optional; passes with no
# ERROR and no WARNING. Its installation is the package's build with warnings as errors,
# and its test run is the testthat suite, counted into r-results.txt, with the builder
# (the large files' tests; every other synthetic file must be a committed fixture) and
# with DuckDB's Node client (installed by tools/setup.sh: the Parquet read-back tests
# read every converted file with it too, and here its absence is a failure, not a skip).
# It runs while the native and cross stages build, on what they leave idle.
check="$build/check"
rm -rf "$check" "$build/r-results.txt"; mkdir -p "$check"
# R's compilers get the warnings as errors, and ccache, through a makevars file of the
# build directory (the package's own Makevars stay portable, as R CMD check wants them).
# They compile without debug information (R's flags less -g): the package's Makevars
# strips it from the library anyway, and writing it takes a third of the compile time.
r_makevars="$build/r-makevars"
: >"$r_makevars"
for flags in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS CXX20FLAGS; do
  r_flags=$(R CMD config "$flags" 2>/dev/null | sed -E 's/(^| )-g[0-9]?( |$)/ /g')
  echo "$flags = $r_flags -Wall -Wextra -Werror" >>"$r_makevars"
done
if command -v ccache >/dev/null 2>&1; then
  for compiler in CC CXX CXX11 CXX14 CXX17 CXX20; do
    command=$(R CMD config "$compiler" 2>/dev/null)
    [ -n "$command" ] && echo "$compiler = ccache $command" >>"$r_makevars"
  done
fi
run_check() {
  # R CMD build copies the whole tree before it leaves anything out, and build/ holds
  # what must never be copied (Wine's prefix links to /): it builds from the tracked
  # files, as they are in the working tree.
  mkdir -p "$check/source"
  if ! (git -C "$root" ls-files -z | tar -C "$root" --null -T - -cf - | tar -C "$check/source" -xf -) ||
     ! (cd "$check" && R CMD build --no-build-vignettes "$check/source" >build.log 2>&1); then
    echo "R CMD build failed" >"$check/failed"
    return
  fi
  local tarball
  tarball=$(ls "$check"/vorliq_*.tar.gz)
  (cd "$check" &&
     _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_TESTS_NLINES_=0 MAKEFLAGS="-j$(nproc)" \
     R_MAKEVARS_USER="$r_makevars" NOT_CRAN=true \
     VORLIQ_TEST_COUNTS="$build/r-results.txt" \
     VORLIQ_SAS_BUILDER="$build/native/sas7bdat-build" VORLIQ_SHARED_DIR="$root/../shared" \
     VORLIQ_DUCKDB_NODE_MODULES="$build/duckdb-node/node_modules" VORLIQ_REQUIRE_DUCKDB=1 \
     R CMD check --no-manual "$tarball" >check.log 2>&1)
}
check_started=$SECONDS
set -m  # a process group of its own, so that an interrupted run ends all of it
run_check &
check_pid=$!
set +m
trap 'kill -- -"$check_pid" 2>/dev/null' EXIT

echo "== native build (ASan/UBSan): the suites"
if [ "$native_built" = 1 ] &&
   cmake --build "$build/native" -j"$(nproc)" --target "${native_suites[@]}" sas7bdat-dump \
     >>"$build/native-build.log" 2>&1; then
  took
else
  echo "native build failed:"; tail -40 "$build/native-build.log" "$build/native-cmake.log" 2>/dev/null
  native_failed=$((native_failed + 1))
  native_built=0
fi
if [ "$native_built" = 1 ]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  for suite in "${native_suites[@]}"; do
    echo "== $suite"
    run_gtest "$build/native/$suite" "$build/$suite-results.json"
  done
  took
fi

# The threaded code once more, under ThreadSanitizer: the engine (decode thread and
# hand-off) and the Parquet writer (its worker threads, and concurrent conversions: the
# parts of a file and several files on threads of their own, each with its own reader).
echo "== engine and Parquet writer build (ThreadSanitizer)"
if cmake -S tests/native -B "$build/native-tsan" -DCMAKE_BUILD_TYPE=Debug -DVORLIQ_SANITIZE=OFF -DVORLIQ_TSAN=ON \
     "${compiler_launcher[@]}" >"$build/native-tsan-cmake.log" 2>&1 &&
   cmake --build "$build/native-tsan" --target vorliq-engine-tests vorliq-parquet-tests -j"$(nproc)" \
     >"$build/native-tsan-build.log" 2>&1; then
  took
  for suite in vorliq-engine-tests vorliq-parquet-tests; do
    echo "== $suite (ThreadSanitizer)"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
      run_gtest "$build/native-tsan/$suite" "$build/$suite-tsan-results.json"
  done
  took
else
  echo "engine and Parquet writer build (ThreadSanitizer) failed:"
  tail -40 "$build/native-tsan-build.log" "$build/native-tsan-cmake.log" 2>/dev/null
  native_failed=$((native_failed + 1))
fi

# ---- the cross stages: Windows under Wine, arm64 under qemu-user ----------------------
# On by default; VORLIQ_SKIP_WINDOWS=1 or VORLIQ_SKIP_ARM64=1 leaves one out of a quick
# local run (the cross builds are slow). Each writes "passed failed skipped" to
# $build/<name>-results.txt.
#   run_cross_stage NAME SKIP_VARIABLE  (sets <name>_passed, <name>_failed, <name>_skipped)
run_cross_stage() {
  local name=$1 skip=$2 p=0 f=0 s=0
  if [ "${!skip:-0}" = 1 ]; then
    echo "== $name stage skipped ($skip=1)"
  else
    "$root/tools/test-$name.sh" "$build" "$build/native/sas7bdat-dump"
    read -r p f s < "$build/$name-results.txt"
    took
  fi
  printf -v "${name}_passed" '%s' "$p"; printf -v "${name}_failed" '%s' "$f"; printf -v "${name}_skipped" '%s' "$s"
}
wait "$cross_setup_pid"
run_cross_stage windows VORLIQ_SKIP_WINDOWS
run_cross_stage arm64 VORLIQ_SKIP_ARM64

# ---- R CMD check's outcome --------------------------------------------------------------
wait "$check_pid"
trap - EXIT
echo "== R CMD check (with the testthat suite; $((SECONDS - check_started)) s from its start)"
check_passed=0; check_failed=0
if [ -f "$check/failed" ]; then
  cat "$check/failed"; tail -20 "$check/build.log"
  check_failed=1
else
  # The testthat suite's own output: the reporter's summary, or everything on a failure.
  rout=$(ls "$check"/vorliq.Rcheck/tests/testthat.Rout* 2>/dev/null | head -1)
  [ -n "$rout" ] && grep -E '^\[ FAIL' "$rout" | tail -1
  check_status=$(grep -E '^Status: ' "$check/check.log" | tail -1)
  echo "${check_status:-no status}"
  grep -E '^\* checking .*\.\.\. (NOTE|WARNING|ERROR)' "$check/check.log" || true
  # The package built as on CRAN has every codec, the tests of each included.
  install_log="$check/vorliq.Rcheck/00install.out"
  if [ -f "$install_log" ] && ! grep -q "Parquet compression with: zlib zstd snappy" "$install_log"; then
    echo "the package was built without a compression library:"; grep "Parquet compression" "$install_log"
    check_status="$check_status (a codec left out)"; check_failed=1
  fi
  if [ -n "$check_status" ] && ! echo "$check_status" | grep -qE 'ERROR|WARNING|codec'; then
    check_passed=1
  else
    tail -60 "$check/check.log"
    check_failed=1
  fi
fi
if [ -f "$build/r-results.txt" ]; then
  read -r r_passed r_failed r_skipped < "$build/r-results.txt"
else
  echo "the testthat suite did not run (see $check/check.log)"
  r_failed=1
fi

passed=$((checks_passed + native_passed + r_passed + check_passed + windows_passed + arm64_passed))
failed=$((checks_failed + native_failed + r_failed + check_failed + windows_failed + arm64_failed))
skipped=$((native_skipped + r_skipped + windows_skipped + arm64_skipped))
echo "source checks: $checks_passed passed, $checks_failed failed; native: $native_passed passed, $native_failed failed, $native_skipped skipped; R: $r_passed passed, $r_failed failed, $r_skipped skipped; R CMD check: $check_passed passed, $check_failed failed; Windows: $windows_passed passed, $windows_failed failed, $windows_skipped skipped; arm64: $arm64_passed passed, $arm64_failed failed, $arm64_skipped skipped"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
