#!/bin/sh
# Decode throughput of `sas7bdat-dump --quiet` (every cell decoded, output discarded)
# against `cat FILE > /dev/null` on the same file, in MB/s of file: by elapsed time and,
# because the machine may be shared, also by the CPU time (user + system) of the process.
#
#   tests/native/bench/throughput.sh DUMP_BINARY FILE [REPEAT]
#
# Build the dump tool without sanitizers first:
#   cmake -S tests/native -B build/decoder-release -DCMAKE_BUILD_TYPE=Release -DVORLIQ_SANITIZE=OFF
#   cmake --build build/decoder-release -j2 --target sas7bdat-dump
# REPEAT (default 1) runs each command that many times, for files too small to time once
# (then process start-up dominates; tests/native/bench/decode_bench.cpp decodes in one
# process instead).
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 DUMP_BINARY FILE [REPEAT]" >&2
    exit 2
fi
dump=$1
file=$2
repeat=${3:-1}

bytes=$(wc -c < "$file")
cpu_log=$(mktemp)
trap 'rm -f "$cpu_log"' EXIT

now() { date +%s.%N; }

# Runs "$@" REPEAT times; prints elapsed seconds and CPU seconds.
measure() {
    : > "$cpu_log"
    start=$(now)
    i=0
    while [ "$i" -lt "$repeat" ]; do
        /usr/bin/time -a -o "$cpu_log" -f "%U %S" "$@" > /dev/null 2>&1 ||
            { echo "failed: $*" >&2; exit 1; }
        i=$((i + 1))
    done
    elapsed=$(echo "$(now) - $start" | bc -l)
    cpu=$(awk '{ s += $1 + $2 } END { print s }' "$cpu_log")
    echo "$elapsed $cpu"
}

# Warm the page cache so that both commands read from memory.
cat "$file" > /dev/null

dump_times=$(measure "$dump" "$file" --quiet)
cat_times=$(measure cat "$file")

echo "$dump_times $cat_times" | awk -v b="$bytes" -v r="$repeat" -v f="$file" '{
    mb = b * r / 1e6
    printf "file            %s (%.1f MB, %d run(s))\n", f, b / 1e6, r
    printf "                elapsed   MB/s        cpu       MB/s\n"
    printf "sas7bdat-dump   %7.3f s %9.1f   %7.3f s %9.1f\n", $1, mb / $1, $2, ($2 > 0 ? mb / $2 : 0)
    printf "cat             %7.3f s %9.1f   %7.3f s %9.1f\n", $3, mb / $3, $4, ($4 > 0 ? mb / $4 : 0)
    printf "ratio dump/cat  elapsed %.3f", $3 / $1
    if ($2 > 0 && $4 > 0) printf "   cpu %.3f", $4 / $2
    printf "\n"
}'
