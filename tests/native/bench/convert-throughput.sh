#!/bin/sh
# String-cell conversion: iconv against the built-in tables on the same bytes, and ASCII
# cells on their fast path. Prints the wall-clock rates of convert-bench (meaningful only
# on an idle machine) and, when valgrind is installed, instructions per cell counted by
# callgrind, which do not depend on the machine's load.
#
#   tests/native/bench/convert-throughput.sh CONVERT_BENCH_BINARY
#
# Build the benchmark without sanitizers first:
#   cmake -S tests/native -B build/decoder-release -DCMAKE_BUILD_TYPE=Release -DVORLIQ_SANITIZE=OFF
#   cmake --build build/decoder-release -j2 --target convert-bench
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 CONVERT_BENCH_BINARY" >&2
    exit 2
fi
bench=$1

echo "== wall clock (load average: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown))"
"$bench" all 200

if ! command -v valgrind > /dev/null 2>&1; then
    echo "== valgrind not installed: no instruction counts"
    exit 0
fi

# Instructions of a whole run; the difference between 6 passes and 1 pass over the
# 4096 cells leaves out the set-up (building the cells, opening the converter).
instructions() {
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" "$1" "$2" > /dev/null 2> "$out"
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out"
    rm -f "$out"
}

echo "== callgrind: instructions per 32-byte cell (5 passes over 4096 cells)"
printf "%-24s %12s\n" "case" "instr/cell"
for case in latin-iconv latin-builtin cyrillic-iconv cyrillic-builtin japanese-iconv-cp932 \
            japanese-builtin-cp942 ascii-iconv ascii-builtin ascii-fast-path; do
    one=$(instructions "$case" 1)
    six=$(instructions "$case" 6)
    echo "$case $one $six" | awk '{ printf "%-24s %12.1f\n", $1, ($3 - $2) / (5 * 4096) }'
done
