#!/usr/bin/env bash
# S3 upload benchmark: our upload (cloud::S3Client::Upload through
# s3_bench_tool put: one PUT below 64 MiB, else parts read from the file at
# their offsets, each with its Content-MD5, then a HEAD) against `s3cmd put`
# (Debian's s3cmd, its default 15 MB parts) of the same SIZE_MB file of
# incompressible bytes (an archive's) to the loopback radosgw of
# scripts/services, in alternation.  Between the runs the objects are deleted
# and radosgw's garbage collector is run, so that the store's memory (a
# memstore OSD) does not fill.  Then one upload of BIG_MB by ours alone, for
# its peak memory on a large archive, and one of its encrypted copy (age,
# sealed part by part as it goes up, as a backup run with encrypt_to does).
#
# Prints medians, MB/s, the ratio ours/s3cmd and peak resident memory.
#
#   bench/s3_bench.sh [build-dir]               (default: build)
#   RUNS=5 SIZE_MB=1024 BIG_MB=2048 bench/s3_bench.sh   (BIG_MB=0: no large run)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"  # median, run, t_of, rss_of, calc, load
build=${1:-$root/build}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-1024}
big_mb=${BIG_MB:-2048}

cmake --build "$build" --target s3_bench_tool >/dev/null
tool=$build/bin/s3_bench_tool
command -v s3cmd >/dev/null || { echo "s3cmd is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/s3bench.XXXXXX")
cleanup() {
    "$root/scripts/services" stop "$work/services" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/services" start "$work/services" >/dev/null
set -a
source "$work/services/env"
set +a
s3cmd_config
s3() { s3cmd -c "$work/s3cfg" "$@"; }
# Deletes what a run stored and frees it in the OSD's memory at once.
purge() {
    s3 -q del "s3://bench/$1" >/dev/null 2>&1 || true
    radosgw-admin -c "$DBV_S3_CEPH_CONF" -n client.admin gc process --include-all >/dev/null 2>&1
}

load_before=$(load)
input=$work/archive.zip
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$input"
cat "$input" >/dev/null  # both read it from the page cache
"$tool" mb bench

for ((i = 1; i <= runs; i++)); do
    run ours "$tool" put "$input" bench ours.zip
    [ "$i" = 1 ] && { s3 -q get s3://bench/ours.zip - | cmp -s - "$input" ||
        { echo "the stored object is not the file" >&2; exit 1; }; }
    purge ours.zip
    run s3cmd s3cmd -c "$work/s3cfg" -q put "$input" s3://bench/s3cmd.zip
    purge s3cmd.zip
done

ours=$(t_of ours)
peer=$(t_of s3cmd)
printf '%-22s %8s %9s %12s\n' "$size_mb MB upload" median MB/s "peak RSS"
printf '%-22s %7.2fs %9.0f %9.1f MB\n' "ours (S3Client)" "$ours" "$(calc "$size_mb / $ours")" \
    "$(calc "$(rss_of ours) / 1024")"
printf '%-22s %7.2fs %9.0f %9.1f MB\n' "s3cmd put" "$peer" "$(calc "$size_mb / $peer")" \
    "$(calc "$(rss_of s3cmd) / 1024")"
printf 'ratio ours/s3cmd: %.2f\n' "$(calc "$ours / $peer")"

if [ "$big_mb" -gt 0 ]; then
    rm -f "$input"
    head -c $((big_mb * 1024 * 1024)) /dev/urandom >"$work/big.zip"
    run big "$tool" put "$work/big.zip" bench big.zip
    purge big.zip
    printf '%s MB upload, ours: %.2fs, peak RSS %.1f MB\n' "$big_mb" "$(t_of big)" \
        "$(calc "$(rss_of big) / 1024")"
    recipient=$(age-keygen -o "$work/key.txt" 2>&1 | sed -n 's/^Public key: //p')
    run big_age "$tool" put-age "$work/big.zip" bench "$recipient"
    s3 get s3://bench/dbler/bench/big.zip.age - 2>/dev/null | age -d -i "$work/key.txt" |
        cmp -s - "$work/big.zip" || { echo "the encrypted object does not open into the file" >&2; exit 1; }
    purge dbler/bench/big.zip.age
    printf '%s MB upload encrypted, ours: %.2fs, peak RSS %.1f MB\n' "$big_mb" "$(t_of big_age)" \
        "$(calc "$(rss_of big_age) / 1024")"
fi
echo "load before: $load_before, after: $(load)"
