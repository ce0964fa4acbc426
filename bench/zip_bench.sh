#!/usr/bin/env bash
# ZIP writer benchmark, two cases, each run in alternation with Info-ZIP's zip:
#
# 1. One large file: dbvault-zip at level 1 (the backup's level) against
#    `zip -1` on the same ~200 MB SQL-like file; the same file written as a
#    member from a stream (the backup run's way, in 64 KiB pieces); and the
#    in-memory level-1 deflate of those bytes by zlib and by ISA-L (the
#    engines' own limits), measured in the same alternation.
# 2. Many small files: dbvault-zip against `zip -1 -r -q` on SMALL_FILES
#    one-byte files in 20 folders.
# 3. Threads: the stream member as the backup run writes it (each block
#    inflated again) on 2, 4 and 8 threads, each against 1 thread in
#    alternation under farm-bench, on a THREADS_MB (default 1536) SQL-like
#    file read from the page cache, archive not synced: medians of wall
#    time, the ratio to one thread, MB/s, peak RSS (target < 64 MB at 8).
#
# Prints medians, the time ratios ours/zip (targets: <= 0.30 for the large
# file, <= 1.0 for the small files), peak resident memory, and the machine's
# load before and after.
#
#   bench/zip_bench.sh [build-dir]      (default: build)
#   RUNS=7 SIZE_MB=200 SMALL_FILES=70000 bench/zip_bench.sh
#   SMALL_FILES=0 bench/zip_bench.sh    (the large file only)
#   SIZE_MB=0 SMALL_FILES=0 bench/zip_bench.sh   (the threads only)
#   THREADS_MB=0 bench/zip_bench.sh     (without the threads)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"  # median, run, t_of, rss_of, calc, load
build=${1:-$root/build}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-200}
small_files=${SMALL_FILES:-70000}
threads_mb=${THREADS_MB:-1536}

cmake --build "$build" --target dbvault-zip zip_bench_tool >/dev/null
ours_bin=$build/bin/dbvault-zip
tool=$build/bin/zip_bench_tool
command -v zip >/dev/null || { echo "zip (Info-ZIP) is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zipbench.XXXXXX")
trap 'rm -rf "$work"' EXIT


load_before=$(load)

# --- 1. One large file --------------------------------------------------------
if ((size_mb > 0)); then
input=$work/dump.sql
"$tool" gen "$input" $((size_mb * 1024 * 1024))
cat "$input" >/dev/null  # every program reads it from the page cache
for ((i = 1; i <= runs; i++)); do
    rm -f "$work/ours.zip" "$work/stream.zip" "$work/zip.zip"
    run ours "$ours_bin" "$work/ours.zip" "$input"
    run zip zip -q -1 -j "$work/zip.zip" "$input"
    run stream "$tool" stream "$input" "$work/stream.zip"
    "$tool" limit "$input" 1 >>"$work/limit"
done
for a in ours stream; do
    unzip -tq "$work/$a.zip" >/dev/null || { echo "the $a archive does not test clean" >&2; exit 1; }
done

ours_t=$(t_of ours)
stream_t=$(t_of stream)
zip_t=$(t_of zip)
# Fields of each limit line: zlib T raw T blocks T isal T crc32 T ...
zlib_t=$(awk '{print $2}' "$work/limit" | median)
raw_t=$(awk '{print $4}' "$work/limit" | median)
block_t=$(awk '{print $6}' "$work/limit" | median)
isal_t=$(awk '{print $8}' "$work/limit" | median)
crc_t=$(awk '{print $10}' "$work/limit" | median)
zlib_packed=$(awk '{print $12}' "$work/limit" | tail -1)
isal_packed=$(awk '{print $14}' "$work/limit" | tail -1)

bytes=$((size_mb * 1024 * 1024))
mbps() { calc "$bytes / $1 / 1048576"; }
printf 'load before       %s\n' "$load_before"
printf 'input             %d MB of SQL-like text, %d runs each, medians\n' "$size_mb" "$runs"
printf 'dbvault-zip -1    %6.3f s  %7.1f MB/s  peak %d KB  archive %d bytes\n' \
    "$ours_t" "$(mbps "$ours_t")" "$(rss_of ours)" "$(stat -c %s "$work/ours.zip")"
printf 'stream member     %6.3f s  %7.1f MB/s  peak %d KB  archive %d bytes\n' \
    "$stream_t" "$(mbps "$stream_t")" "$(rss_of stream)" "$(stat -c %s "$work/stream.zip")"
printf 'zip -1            %6.3f s  %7.1f MB/s  peak %d KB  archive %d bytes\n' \
    "$zip_t" "$(mbps "$zip_t")" "$(rss_of zip)" "$(stat -c %s "$work/zip.zip")"
printf 'zlib level 1      %6.3f s  %7.1f MB/s  (in memory, zlib format)\n' "$zlib_t" "$(mbps "$zlib_t")"
printf 'zlib level 1 raw  %6.3f s  %7.1f MB/s  (in memory, no Adler-32)\n' "$raw_t" "$(mbps "$raw_t")"
printf 'zlib 512K blocks  %6.3f s  %7.1f MB/s  %d bytes  (in memory, raw, sync flush per block)\n' \
    "$block_t" "$(mbps "$block_t")" "$zlib_packed"
printf 'ISA-L 512K blocks %6.3f s  %7.1f MB/s  %d bytes  (in memory, the same blocks)\n' \
    "$isal_t" "$(mbps "$isal_t")" "$isal_packed"
printf 'CRC-32 alone      %6.3f s  %7.1f MB/s\n' "$crc_t" "$(mbps "$crc_t")"
printf 'ratio ours/zip    %.3f   (target <= 0.30)\n' "$(calc "$ours_t / $zip_t")"
printf 'ratio stream/zip  %.3f\n' "$(calc "$stream_t / $zip_t")"
printf 'share of limit    %.1f%%  of ISA-L in memory\n' "$(calc "100 * $isal_t / $ours_t")"
printf 'peak memory       %.1f MB (target < 16 MB)\n' "$(calc "$(rss_of ours) / 1024")"
rm -f "$input" "$work"/*.zip
fi

# --- 2. Many small files --------------------------------------------------------
if ((small_files > 0)); then
    src=$work/small
    per=$(((small_files + 19) / 20))
    for ((d = 0; d < 20; d++)); do
        mkdir -p "$src/d$d"
        (cd "$src/d$d" && seq -f "f%05g.txt" 1 "$per" | xargs -n 1000 sh -c 'for f; do printf x >"$f"; done' sh)
    done
    count=$(find "$src" -type f | wc -l)
    for ((i = 1; i <= runs; i++)); do
        rm -f "$work/small-ours.zip" "$work/small-zip.zip"
        run small_ours "$ours_bin" "$work/small-ours.zip" '*' --base-dir "$src"
        run small_zip sh -c 'cd "$1" && exec zip -1 -r -q "$2" .' sh "$src" "$work/small-zip.zip"
    done
    unzip -tq "$work/small-ours.zip" >/dev/null || { echo "the small-files archive does not test clean" >&2; exit 1; }
    so_t=$(t_of small_ours)
    sz_t=$(t_of small_zip)
    printf 'small files       %d one-byte files in 20 folders, %d runs each, medians\n' "$count" "$runs"
    printf 'dbvault-zip -1    %6.3f s  peak %d KB\n' "$so_t" "$(rss_of small_ours)"
    printf 'zip -1 -r -q      %6.3f s  peak %d KB\n' "$sz_t" "$(rss_of small_zip)"
    printf 'ratio ours/zip    %.3f   (target <= 1.0)\n' "$(calc "$so_t / $sz_t")"
fi

# --- 3. Threads ---------------------------------------------------------------
if ((threads_mb > 0)); then
    command -v farm-bench >/dev/null || { echo "farm-bench is not installed" >&2; exit 1; }
    input=$work/threads.sql
    "$tool" gen "$input" $((threads_mb * 1024 * 1024))
    cat "$input" >/dev/null
    bytes=$((threads_mb * 1024 * 1024))
    printf 'threads           %d MB of SQL-like text, stream member checked, %d runs each\n' \
        "$threads_mb" "$runs"
    printf 'load now          %s\n' "$(load)"
    for n in 2 4 8; do
        report=$work/farm-$n
        farm-bench -n "$runs" --timeout 3000 \
            --vs "$tool checked $input $work/one.zip 1" -- \
            "$tool" checked "$input" "$work/many.zip" "$n" >"$report"
        unzip -tq "$work/many.zip" >/dev/null || { echo "the $n-thread archive does not test clean" >&2; exit 1; }
        unzip -tq "$work/one.zip" >/dev/null || { echo "the 1-thread archive does not test clean" >&2; exit 1; }
        # Rows "A wall s MIN MEDIAN MAX", "A/B wall MIN MEDIAN MAX": the
        # medians of A (n threads), B (one thread) and of the pairs' ratio.
        a_t=$(awk '$1 == "A" && $2 == "wall" {print $5}' "$report")
        b_t=$(awk '$1 == "B" && $2 == "wall" {print $5}' "$report")
        a_m=$(awk '$1 == "A" && $2 == "peak" {print $5}' "$report")
        b_m=$(awk '$1 == "B" && $2 == "peak" {print $5}' "$report")
        ratio=$(awk '$1 == "A/B" && $2 == "wall" {print $4}' "$report")
        printf '%d threads         %6.3f s  %7.1f MB/s  peak %5.1f MiB  archive %d bytes\n' \
            "$n" "$a_t" "$(calc "$bytes / $a_t / 1048576")" "$a_m" "$(stat -c %s "$work/many.zip")"
        printf '1 thread          %6.3f s  %7.1f MB/s  peak %5.1f MiB  archive %d bytes\n' \
            "$b_t" "$(calc "$bytes / $b_t / 1048576")" "$b_m" "$(stat -c %s "$work/one.zip")"
        printf 'ratio %d/1         %s (median of the ratios of the pairs)\n' "$n" "$ratio"
        head -1 "$report"
    done
    rm -f "$input" "$work"/*.zip
fi
printf 'load after        %s\n' "$(load)"
