# Shared by the cross stages of the test command (Windows under Wine, arm64 under qemu),
# their setup scripts and the test command itself; sourced, not run. The stage scripts
# keep their counts in `passed`, `failed` and `skipped`.

# Starts the stage LABEL: its counts, its directory BUILD/NAME in `out`, and its results
# file BUILD/NAME-results.txt, which says "one failure" until finish() writes the counts.
#   start_stage LABEL NAME BUILD
start_stage() {
  stage_label=$1
  out="$3/$2"
  results="$3/$2-results.txt"
  mkdir -p "$out"
  echo "0 1 0" >"$results"
  passed=0; failed=0; skipped=0
}

# Writes the stage's counts and ends it, failing when a test failed.
finish() {
  echo "$passed $failed $skipped" >"$results"
  echo "$stage_label: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
  exit
}

# The CMake options that put ccache in front of the compilers when it is installed
# (tools/setup.sh installs it): a repeated run compiles only what changed.
compiler_launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths inside the checkout are hashed relative to it, so another clone of the tree (a
  # CI run's) finds what this one compiled; debug builds otherwise hash the directory too.
  # (The native tests name the directories they read through definitions, never __FILE__,
  # which becomes relative too.)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
  export CCACHE_NOHASHDIR=1
  compiler_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs those of the Debian packages named after WHO (the script, for its message)
# that are missing.
install_debian_packages() {
  local who=$1 pkg
  shift
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "$who: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Runs the GoogleTest program PROGRAM (in DIR) through the command RUNNER... and adds its
# counts; LOG keeps its output. A program that fails without a failed test (a crash)
# counts as one failure.
#   run_stage_gtest DIR PROGRAM LOG RUNNER...
run_stage_gtest() {
  local dir=$1 program=$2 log=$3 name status p f s
  shift 3
  name=${program%.exe}
  rm -f "$dir/$name-results.json"
  (cd "$dir" && "$@" "./$program" --gtest_brief=1 --gtest_output="json:$name-results.json") \
    2>&1 | tr -d '\r' | tee "$log"
  status=${PIPESTATUS[0]}
  read -r p f s < <(Rscript "$root/tools/gtest-counts.R" "$dir/$name-results.json")
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
}

# Compares, for every corpus file, what the host's sas7bdat-dump prints with what the
# stage's DUMP prints run through RUNNER... (output and exit status): one test per file.
# Returns non-zero when the corpus or the host's dump is missing (counted already).
#   compare_corpus_dumps LABEL HOST_DUMP OUT DUMP RUNNER...
compare_corpus_dumps() {
  local label=$1 host_dump=$2 out=$3 dump=$4 file name host_status stage_status
  shift 4
  local corpus="$root/../shared/corpus/files"
  if [ ! -d "$corpus" ]; then
    echo "skipped: no corpus at $corpus"
    skipped=$((skipped + 1)); return 1
  fi
  if [ ! -x "$host_dump" ]; then
    echo "no host sas7bdat-dump at $host_dump"
    failed=$((failed + 1)); return 1
  fi
  mkdir -p "$out"
  for file in "$corpus"/*.sas7bdat; do
    name=$(basename "$file" .sas7bdat)
    "$host_dump" "$file" >"$out/$name.host" 2>"$out/$name.host-err"
    host_status=$?
    "$@" "$dump" "$file" >"$out/$name.$label" 2>"$out/$name.$label-err"
    stage_status=$?
    if [ "$host_status" -eq "$stage_status" ] && cmp -s "$out/$name.host" "$out/$name.$label"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "DIFFERS: $name (exit status host $host_status, $label $stage_status)"
      cmp "$out/$name.host" "$out/$name.$label" | head -3
      tr -d '\r' <"$out/$name.$label-err" | head -3
    fi
  done
}
