#!/usr/bin/env bash
# Runs every test of vorliq: installs what is missing, checks the layering of src/ and
# the generated files (.Call glue, NAMESPACE and help pages), builds the native test suites
# under AddressSanitizer/UndefinedBehaviorSanitizer and runs them, runs the engine tests
# once more under ThreadSanitizer, builds and installs the R package with warnings as
# errors, runs the testthat suite and R CMD check on the built tarball, and ends with one
# line "N passed, N failed, N skipped" summing them. Exits non-zero on any failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="$root/build"
mkdir -p "$build"

"$root/tools/setup.sh" || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }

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

echo "== native build (ASan/UBSan)"
if cmake -S tests/native -B "$build/native" -DCMAKE_BUILD_TYPE=Debug -DVORLIQ_SANITIZE=ON >"$build/native-cmake.log" 2>&1 &&
   cmake --build "$build/native" -j"$(nproc)" >"$build/native-build.log" 2>&1; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  for suite in vorliq-native-tests vorliq-engine-tests vorliq-parquet-tests vorliq-arrow-tests; do
    if [ -x "$build/native/$suite" ]; then
      echo "== $suite"
      run_gtest "$build/native/$suite" "$build/$suite-results.json"
    fi
  done
else
  echo "native build failed:"; tail -40 "$build/native-build.log" "$build/native-cmake.log" 2>/dev/null
  native_failed=$((native_failed + 1))
fi

# The threaded code once more, under ThreadSanitizer: the engine (decode thread and
# hand-off) and the Parquet writer (its worker threads).
echo "== engine and Parquet writer build (ThreadSanitizer)"
if cmake -S tests/native -B "$build/native-tsan" -DCMAKE_BUILD_TYPE=Debug -DVORLIQ_SANITIZE=OFF -DVORLIQ_TSAN=ON \
     >"$build/native-tsan-cmake.log" 2>&1 &&
   cmake --build "$build/native-tsan" --target vorliq-engine-tests vorliq-parquet-tests -j"$(nproc)" \
     >"$build/native-tsan-build.log" 2>&1; then
  for suite in vorliq-engine-tests vorliq-parquet-tests; do
    echo "== $suite (ThreadSanitizer)"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
      run_gtest "$build/native-tsan/$suite" "$build/$suite-tsan-results.json"
  done
else
  echo "engine and Parquet writer build (ThreadSanitizer) failed:"
  tail -40 "$build/native-tsan-build.log" "$build/native-tsan-cmake.log" 2>/dev/null
  native_failed=$((native_failed + 1))
fi

# ---- R package and testthat suite ----------------------------------------------------
echo "== R package install (warnings are errors)"
rlib="$build/rlib"
mkdir -p "$rlib"
if MAKEFLAGS="-j$(nproc)" VORLIQ_WARNINGS="-Wall -Wextra -Werror" R CMD INSTALL --preclean --no-test-load --library="$rlib" . >"$build/r-install.log" 2>&1; then
  echo "== testthat"
  export VORLIQ_SAS_BUILDER="$build/native/sas7bdat-build"
  export VORLIQ_SHARED_DIR="$root/../shared"
  # DuckDB's Node client (installed by tools/setup.sh): the Parquet read-back tests read
  # every converted file with it too, and here its absence is a failure, not a skip.
  export VORLIQ_DUCKDB_NODE_MODULES="$build/duckdb-node/node_modules"
  export VORLIQ_REQUIRE_DUCKDB=1
  R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" Rscript "$root/tools/run-testthat.R" "$build/r-results.txt"
  if [ -f "$build/r-results.txt" ]; then
    read -r r_passed r_failed r_skipped < "$build/r-results.txt"
  else
    r_failed=1
  fi
else
  echo "R package install failed:"; tail -40 "$build/r-install.log"
  r_failed=1
fi

# ---- R CMD check -----------------------------------------------------------------------
# The built tarball as CRAN would check it, suggested packages optional and without the
# builder (the R tests read committed fixtures); DuckDB's client is used when present,
# not required. Passes with no ERROR and no WARNING.
echo "== R CMD check"
check_passed=0; check_failed=0
check="$build/check"
rm -rf "$check"; mkdir -p "$check"
# R CMD build copies the whole tree before it leaves anything out, and build/ holds
# what must never be copied (Wine's prefix links to /): it builds from the tracked
# files, as they are in the working tree.
mkdir -p "$check/source"
if (git -C "$root" ls-files -z | tar -C "$root" --null -T - -cf - | tar -C "$check/source" -xf -) &&
   (cd "$check" && R CMD build --no-build-vignettes "$check/source" >build.log 2>&1); then
  tarball=$(ls "$check"/vorliq_*.tar.gz)
  (cd "$check" && env -u VORLIQ_SAS_BUILDER -u VORLIQ_REQUIRE_DUCKDB _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_TESTS_NLINES_=0 \
     MAKEFLAGS="-j$(nproc)" R CMD check --no-manual "$tarball" >check.log 2>&1)
  check_status=$(grep -E '^Status: ' "$check/check.log" | tail -1)
  echo "${check_status:-no status}"
  grep -E '^\* checking .*\.\.\. (NOTE|WARNING|ERROR)' "$check/check.log" || true
  if [ -n "$check_status" ] && ! echo "$check_status" | grep -qE 'ERROR|WARNING'; then
    check_passed=1
  else
    tail -60 "$check/check.log"
    check_failed=1
  fi
else
  echo "R CMD build failed:"; tail -20 "$check/build.log"
  check_failed=1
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
  fi
  printf -v "${name}_passed" '%s' "$p"; printf -v "${name}_failed" '%s' "$f"; printf -v "${name}_skipped" '%s' "$s"
}
run_cross_stage windows VORLIQ_SKIP_WINDOWS
run_cross_stage arm64 VORLIQ_SKIP_ARM64

passed=$((checks_passed + native_passed + r_passed + check_passed + windows_passed + arm64_passed))
failed=$((checks_failed + native_failed + r_failed + check_failed + windows_failed + arm64_failed))
skipped=$((native_skipped + r_skipped + windows_skipped + arm64_skipped))
echo "source checks: $checks_passed passed, $checks_failed failed; native: $native_passed passed, $native_failed failed, $native_skipped skipped; R: $r_passed passed, $r_failed failed, $r_skipped skipped; R CMD check: $check_passed passed, $check_failed failed; Windows: $windows_passed passed, $windows_failed failed, $windows_skipped skipped; arm64: $arm64_passed passed, $arm64_failed failed, $arm64_skipped skipped"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
