#!/usr/bin/env bash
# Coverage-guided fuzzing of the SAS7BDAT decoder and the reader engine (libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer). Not part of tools/test.sh.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]
#
# Installs clang and its fuzzing runtime when missing, builds the targets of
# tests/native/fuzz into build/fuzz, makes seed inputs (small synthetic files from the
# descriptions in tests/native/fuzz/seeds, and the shared corpus files when present) and
# runs each target for its share of SECONDS (default 600), one process at a time. The
# grown corpus is kept in build/fuzz-corpus/TARGET across runs; a crash, hang, runaway
# memory or failed invariant leaves its input in build/fuzz-findings/TARGET and makes
# the script exit non-zero. FUZZ_NICE (default 15) sets the niceness.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decoder-fuzz engine-fuzz)
nice_level=${FUZZ_NICE:-15}

# ---- tools -------------------------------------------------------------------------
need=()
command -v clang++-14 >/dev/null 2>&1 || need+=(clang-14)
[ -n "$(find /usr/lib/llvm-14 -name 'libclang_rt.fuzzer-x86_64.a' 2>/dev/null | head -1)" ] || need+=(libclang-rt-14-dev)
for pkg in cmake libgtest-dev nlohmann-json3-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}"
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null ||
    { $SUDO apt-get update >/dev/null && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null; }
fi

# ---- build ---------------------------------------------------------------------------
build="$root/build/fuzz"
mkdir -p "$build"
echo "== building the fuzz targets in $build"
CXX=clang++-14 cmake -S "$root/tests/native" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLIQ_SANITIZE=OFF -DVORLIQ_TSAN=OFF -DVORLIQ_FUZZ=ON >"$root/build/fuzz-cmake.log" 2>&1 ||
  { tail -30 "$root/build/fuzz-cmake.log"; exit 1; }
nice -n 10 cmake --build "$build" -j2 --target sas7bdat-build "${targets[@]}" >"$root/build/fuzz-build.log" 2>&1 ||
  { tail -40 "$root/build/fuzz-build.log"; exit 1; }

# ---- seeds ---------------------------------------------------------------------------
# Each seed is a file behind two option bytes (see the targets): a few option pairs per
# file so that every delivery path starts with coverage.
seeds="$root/build/fuzz-seeds"
rm -rf "$seeds"; mkdir -p "$seeds/files"
for description in "$root"/tests/native/fuzz/seeds/*.json; do
  name=$(basename "$description" .json)
  "$build/sas7bdat-build" "$description" "$seeds/files/$name.sas7bdat" >/dev/null
done
corpus_dir="$root/../shared/corpus/files"
if [ -d "$corpus_dir" ]; then
  cp "$corpus_dir"/*.sas7bdat "$seeds/files/"
else
  echo "== shared corpus not found at $corpus_dir; seeding with synthetic files only"
fi
mkdir -p "$seeds/inputs"
for file in "$seeds"/files/*.sas7bdat; do
  name=$(basename "$file" .sas7bdat)
  for options in '\x00\x00' '\x01\x00' '\x1e\x53' '\x23\x00' '\x42\x00' '\x61\x00'; do
    tag=$(printf '%s' "$options" | tr -d '\\x')
    { printf "$options"; cat "$file"; } >"$seeds/inputs/$name-$tag"
  done
done

# ---- run -------------------------------------------------------------------------------
share=$(( seconds / ${#targets[@]} ))
[ "$share" -gt 0 ] || share=1
status=0
for target in "${targets[@]}"; do
  corpus="$root/build/fuzz-corpus/$target"
  findings="$root/build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== $target for ${share}s (corpus $corpus)"
  # Hangs: 10 s for one input. Memory: 2 GiB for the process, no single block over 1 GiB.
  if ! ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:abort_on_error=1" \
       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
       nice -n "$nice_level" "$build/$target" "$corpus" "$seeds/inputs" \
         -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
         -max_len=1100000 -use_value_profile=1 -print_final_stats=1 \
         -dict="$root/tests/native/fuzz/sas7bdat.dict" \
         -artifact_prefix="$findings/" 2>"$root/build/fuzz-$target.log"; then
    status=1
    echo "!! $target found a fault; input in $findings, log in build/fuzz-$target.log"
    grep -E 'ERROR|SUMMARY|decoder fuzz|engine fuzz|Test unit written' "$root/build/fuzz-$target.log" | head -20
  fi
  grep -E '^stat::|^#[0-9]+.*DONE' "$root/build/fuzz-$target.log" | tail -12 || true
done
exit "$status"
