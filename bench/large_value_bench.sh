#!/bin/bash
# Peak memory of a backup run (dbvault-run) on a table holding large values:
# one 30 MB BLOB, three BLOBs of 10 MB and a 10 MB text full of characters
# that are escaped (quotes, backslashes, line breaks).  A BLOB is written in
# hex, so the 30 MB value is a 60 MB piece of script text; the client
# library holds the 30 MB row as it arrives.  The run should not hold the
# value's script text more than once: its peak stays at or under the largest
# value's script text plus 32 MB (92 MB here).
#
# The run is repeated (RUNS, default 3); the script prints the peak resident
# memory of each run (from /usr/bin/time -v), the largest value's script
# text, the target and the archive's and script's sizes.  The archive is
# checked with unzip -t.
#
# Usage: bench/large_value_bench.sh [build-dir]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-${BENCH_BUILD_DIR:-build}}
runs=${RUNS:-3}
cmake --build "$build" -j"$(nproc)" --target dbvault-run >/dev/null

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-large-bench
sql() {
    mariadb --no-defaults --socket="$DBV_MYSQL_SOCKET" -uroot --default-character-set=utf8mb4 \
        --max-allowed-packet=256M "$@"
}

mb=1048576
sql <<SQL
DROP DATABASE IF EXISTS bench_large;
CREATE DATABASE bench_large CHARACTER SET utf8mb4;
USE bench_large;
CREATE TABLE buyuk (id INT PRIMARY KEY, veri LONGBLOB, metin LONGTEXT) ENGINE=InnoDB;
INSERT INTO buyuk VALUES (1, REPEAT(UNHEX(SHA2('bir', 512)), 30 * $mb / 64), 'kısa');
INSERT INTO buyuk SELECT seq, REPEAT(UNHEX(SHA2(seq, 512)), 10 * $mb / 64), NULL
  FROM seq_2_to_4;
INSERT INTO buyuk VALUES (5, NULL, REPEAT(CONCAT('it''s a \\\\ back', CHAR(10), 'çğış'), 10 * $mb / 24));
CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));
INSERT INTO ayarlar VALUES (0, 'bench');
SQL
largest=$(sql -N -e "SELECT MAX(LENGTH(veri)) FROM bench_large.buyuk")
largest_text=$((largest * 2 + 2))  # 0x and two hex digits a byte

ours=$work/run
mkdir -p "$ours"
cp "$build/bin/dbvault-run" "$ours/dbvault-run"
printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
    "$DBV_MYSQL_PASSWORD" >"$ours/ip.txt"
chmod 600 "$ours/ip.txt"
printf '%s\r\n' bench_large >"$ours/yedekleme.ini"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
peaks=()
for ((i = 0; i < runs; i++)); do
    rm -f "$ours"/*.zip
    (cd "$ours" && /usr/bin/time -v -o "$work/time.txt" ./dbvault-run --quiet >/dev/null)
    peaks+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")")
done
archive=$(ls "$ours"/*.zip)
unzip -tq "$archive" >/dev/null
script_bytes=$(unzip -Zt "$archive" | awk '{print $3}')
archive_bytes=$(stat -c %s "$archive")
peak_list=$(printf '%s\n' "${peaks[@]}" | awk '{printf "%s%.1f", (NR > 1 ? " " : ""), $1 / 1024}')
max_peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
awk -v l="$largest_text" -v s="$script_bytes" -v a="$archive_bytes" -v p="$max_peak" \
    -v list="$peak_list" -v m="$mb" 'BEGIN {
    t = l / m + 32
    printf "largest value in the script: %.1f MiB; script %.1f MiB; archive %.1f MiB\n", l / m, s / m, a / m
    printf "peak RSS of dbvault-run (MiB, each run): %s\n", list
    printf "highest peak %.1f MiB; target %.1f MiB (largest value + 32): %s\n", p / 1024, t,
        (p / 1024 <= t ? "met" : "NOT met")
}'
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at end"
