#!/usr/bin/env bash
# Encryption benchmark, each pair run in alternation:
#
# 1. Our age encryptor (age_bench_tool encrypt) against the age tool
#    (`age -r KEY -o OUT IN`) on the same SIZE_MB file of incompressible bytes
#    (an archive's), file to file; our output is checked once with `age -d`.
# 2. The cost added to an upload: cloud::UploadArchive of the same file to the
#    loopback FTP server (pyftpdlib, clear text) as it is and encrypted to the
#    key (`.zip.age`).  Loopback is the worst case: on a real line the
#    transfer takes longer and the encryption's share is smaller.
#
# Prints medians, throughput, ratios and peak resident memory.
#
#   bench/age_bench.sh [build-dir]      (default: build)
#   RUNS=7 SIZE_MB=200 bench/age_bench.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"  # median, run, t_of, rss_of, calc, load
build=${1:-$root/build}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-200}

cmake --build "$build" --target age_bench_tool >/dev/null
tool=$build/bin/age_bench_tool
command -v age >/dev/null || { echo "age is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/agebench.XXXXXX")
cleanup() {
    "$root/scripts/services" stop "$work/services" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT


load_before=$(load)
input=$work/archive.zip
"$tool" gen "$input" $((size_mb * 1024 * 1024))
age-keygen -o "$work/key.txt" 2>/dev/null
key=$(age-keygen -y "$work/key.txt")
cat "$input" >/dev/null  # every program reads it from the page cache

# --- 1. Encryption, file to file ------------------------------------------------
for ((i = 1; i <= runs; i++)); do
    rm -f "$work/ours.age" "$work/age.age"
    run ours "$tool" encrypt "$key" "$input" "$work/ours.age"
    run age age -r "$key" -o "$work/age.age" "$input"
done
age -d -i "$work/key.txt" "$work/ours.age" | cmp -s - "$input" ||
    { echo "age -d did not give the input back" >&2; exit 1; }
rm -f "$work/ours.age" "$work/age.age"

# --- 2. Upload with and without encryption --------------------------------------
"$root/scripts/services" start "$work/services" >/dev/null
set -a
source "$work/services/env"
set +a
mkdir -p "$DBV_FTP_ROOT/dbler/bench"
for ((i = 1; i <= runs; i++)); do
    run plain "$tool" upload "$input" bench
    run encrypted "$tool" upload "$input" bench "$key"
    rm -f "$DBV_FTP_ROOT"/dbler/bench/*
done

t_ours=$(t_of ours); t_age=$(t_of age); t_plain=$(t_of plain); t_enc=$(t_of encrypted)
echo "age_bench: $size_mb MB, $runs runs each in alternation, medians"
printf '  encrypt, ours:      %.3f s  %.0f MB/s  peak %s KB\n' "$t_ours" "$(calc "$size_mb / $t_ours")" "$(rss_of ours)"
printf '  encrypt, age:       %.3f s  %.0f MB/s  peak %s KB\n' "$t_age" "$(calc "$size_mb / $t_age")" "$(rss_of age)"
printf '  ratio ours/age:     %.3f\n' "$(calc "$t_ours / $t_age")"
printf '  upload, as it is:   %.3f s  peak %s KB\n' "$t_plain" "$(rss_of plain)"
printf '  upload, encrypted:  %.3f s  peak %s KB\n' "$t_enc" "$(rss_of encrypted)"
printf '  added by encryption to a loopback upload: %+.1f%%\n' "$(calc "($t_enc / $t_plain - 1) * 100")"
echo "  load before: $load_before, after: $(load)"
