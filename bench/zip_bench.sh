#!/usr/bin/env bash
# ZIP writer benchmark: dbvault-zip at level 1 against Info-ZIP's `zip -1` on
# the same ~200 MB SQL-like file, in alternation, and zlib's own level-1
# deflate of those bytes in memory (the limit of the library we build on),
# measured in the same alternation.
# Prints the median time ratio ours/zip, our throughput as a share of the
# zlib limit, and the peak resident memory of both programs.
#
#   bench/zip_bench.sh [build-dir]      (default: build)
#   RUNS=7 SIZE_MB=200 bench/zip_bench.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-200}

cmake --build "$build" --target dbvault-zip zip_bench_tool >/dev/null
ours_bin=$build/bin/dbvault-zip
tool=$build/bin/zip_bench_tool
command -v zip >/dev/null || { echo "zip (Info-ZIP) is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zipbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
input=$work/dump.sql
"$tool" gen "$input" $((size_mb * 1024 * 1024))
cat "$input" >/dev/null  # both programs read it from the page cache

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
# run NAME CMD...: appends "seconds peak_kb" to $work/NAME
run() {
    local name=$1; shift
    local t0 t1
    t0=$(now)
    /usr/bin/time -f "%M" -o "$work/rss" "$@"
    t1=$(now)
    echo "$(calc "$t1 - $t0") $(cat "$work/rss")" >>"$work/$name"
}

for ((i = 1; i <= runs; i++)); do
    rm -f "$work/ours.zip" "$work/zip.zip"
    run ours "$ours_bin" "$work/ours.zip" "$input"
    run zip zip -q -1 -j "$work/zip.zip" "$input"
    "$tool" limit "$input" 1 >>"$work/limit"
done
unzip -tq "$work/ours.zip" >/dev/null || { echo "our archive does not test clean" >&2; exit 1; }

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours_t=$(cut -d' ' -f1 "$work/ours" | median)
zip_t=$(cut -d' ' -f1 "$work/zip" | median)
ours_rss=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -1)
zip_rss=$(cut -d' ' -f2 "$work/zip" | sort -n | tail -1)
# Fields of each limit line: zlib T raw T blocks T crc32 T ...
zlib_t=$(awk '{print $2}' "$work/limit" | median)
raw_t=$(awk '{print $4}' "$work/limit" | median)
block_t=$(awk '{print $6}' "$work/limit" | median)
crc_t=$(awk '{print $8}' "$work/limit" | median)
# The limit is the fastest way zlib itself deflates these bytes in memory.
limit_t=$(printf '%s\n' "$zlib_t" "$raw_t" "$block_t" | sort -g | head -1)

bytes=$((size_mb * 1024 * 1024))
mbps() { calc "$bytes / $1 / 1048576"; }
printf 'input             %d MB of SQL-like text, %d runs each, medians\n' "$size_mb" "$runs"
printf 'dbvault-zip -1    %6.3f s  %7.1f MB/s  peak %d KB  archive %d bytes\n' \
    "$ours_t" "$(mbps "$ours_t")" "$ours_rss" "$(stat -c %s "$work/ours.zip")"
printf 'zip -1            %6.3f s  %7.1f MB/s  peak %d KB  archive %d bytes\n' \
    "$zip_t" "$(mbps "$zip_t")" "$zip_rss" "$(stat -c %s "$work/zip.zip")"
printf 'zlib level 1      %6.3f s  %7.1f MB/s  (in memory, zlib format)\n' "$zlib_t" "$(mbps "$zlib_t")"
printf 'zlib level 1 raw  %6.3f s  %7.1f MB/s  (in memory, no Adler-32)\n' "$raw_t" "$(mbps "$raw_t")"
printf 'zlib 512K blocks  %6.3f s  %7.1f MB/s  (in memory, raw, sync flush per block)\n' "$block_t" "$(mbps "$block_t")"
printf 'CRC-32 alone      %6.3f s  %7.1f MB/s\n' "$crc_t" "$(mbps "$crc_t")"
printf 'ratio ours/zip    %.3f   (target <= 1.2)\n' "$(calc "$ours_t / $zip_t")"
printf 'share of limit    %.1f%%  of the fastest zlib figure above (target >= 90%%)\n' \
    "$(calc "100 * $limit_t / $ours_t")"
printf 'peak memory       %.1f MB (target < 16 MB)\n' "$(calc "$ours_rss / 1024")"
