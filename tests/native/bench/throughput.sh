#!/bin/sh
# Decode throughput of `sas7bdat-dump --quiet` (every cell decoded, output discarded)
# against `cat FILE > /dev/null` on the same file, in MB/s of file.
#
#   tests/native/bench/throughput.sh DUMP_BINARY FILE [REPEAT]
#
# Build the dump tool without sanitizers first:
#   cmake -S tests/native -B build/decoder-release -DCMAKE_BUILD_TYPE=Release -DVORLIQ_SANITIZE=OFF
#   cmake --build build/decoder-release -j2 --target sas7bdat-dump
# REPEAT (default 1) runs each command that many times, for files too small to time once.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 DUMP_BINARY FILE [REPEAT]" >&2
    exit 2
fi
dump=$1
file=$2
repeat=${3:-1}

bytes=$(wc -c < "$file")

now() { date +%s.%N; }

# Warm the page cache so that both commands read from memory.
cat "$file" > /dev/null

start=$(now)
i=0
while [ "$i" -lt "$repeat" ]; do
    "$dump" "$file" --quiet > /dev/null 2>&1 || { echo "decode failed: $file" >&2; exit 1; }
    i=$((i + 1))
done
dump_seconds=$(echo "$(now) - $start" | bc -l)

start=$(now)
i=0
while [ "$i" -lt "$repeat" ]; do
    cat "$file" > /dev/null
    i=$((i + 1))
done
cat_seconds=$(echo "$(now) - $start" | bc -l)

awk -v b="$bytes" -v r="$repeat" -v d="$dump_seconds" -v c="$cat_seconds" -v f="$file" 'BEGIN {
    mb = b * r / 1e6
    dump_rate = mb / d
    cat_rate = mb / c
    printf "file            %s (%.1f MB, %d run(s))\n", f, b / 1e6, r
    printf "sas7bdat-dump   %.3f s  %10.1f MB/s\n", d, dump_rate
    printf "cat             %.3f s  %10.1f MB/s\n", c, cat_rate
    printf "ratio dump/cat  %.3f\n", dump_rate / cat_rate
}'
