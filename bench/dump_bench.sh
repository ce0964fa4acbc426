#!/bin/bash
# Dump benchmark: dbvault-dump against mariadb-dump on the same generated
# database (a million rows of mixed types, about 170 MB of script), both to
# /dev/null, run in alternation.  Prints each run, the median time ratio
# (ours / mariadb-dump) and each one's peak resident memory.
#
# Usage: bench/dump_bench.sh [runs] [rows]
#   BUILD_DIR  build folder holding bin/dbvault-dump (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"  # median (sql and measure are this script's own, below)
runs=${1:-5}
rows=${2:-1000000}
build=${BUILD_DIR:-$root/build}
ours=$build/bin/dbvault-dump
[ -x "$ours" ] || { echo "dump_bench: $ours not built (cmake --build $build --target dbvault-dump)" >&2; exit 1; }

work=$(mktemp -d /tmp/dump-bench.XXXXXX)
cleanup() { "$root/scripts/services" stop "$work/svc" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
"$root/scripts/services" start "$work/svc" >/dev/null
# shellcheck disable=SC1091
. "$work/svc/env"
sql() { mariadb --no-defaults --socket="$DBV_MYSQL_SOCKET" -uroot --default-character-set=binary "$@"; }

echo "Generating $rows rows ..."
start=$(date +%s)
# One big table of mixed types, filled in one INSERT ... SELECT from the
# sequence engine; a few small tables beside it.
sql <<SQL
CREATE DATABASE bench;
USE bench;
SET unique_checks=0;
CREATE TABLE orders (
  id INT PRIMARY KEY,
  customer VARCHAR(40),
  qty INT,
  price DECIMAL(12,2),
  ratio DOUBLE,
  created DATETIME,
  day DATE,
  note VARCHAR(100),
  flag TINYINT,
  token VARBINARY(16),
  memo TEXT NULL
) ENGINE=InnoDB DEFAULT CHARSET=latin5;
INSERT INTO orders
SELECT seq,
       CONCAT(ELT(1 + seq % 5, CONCAT('Y', X'FD', 'lmaz'), CONCAT(X'DE', 'ahin'), CONCAT(X'C7', 'elik'),
                  CONCAT('Do', X'F0', 'an'), CONCAT(X'D6', 'zt', X'FC', 'rk')), ' ', seq % 997),
       seq % 1000,
       (seq % 100000) / 100,
       seq / 7,
       '2020-01-01 00:00:00' + INTERVAL seq SECOND,
       '2020-01-01' + INTERVAL (seq % 3650) DAY,
       CONCAT('order ', seq, ' it''s "fine" \\\\ path'),
       seq % 2,
       UNHEX(MD5(seq)),
       IF(seq % 3 = 0, NULL, REPEAT('memo ', seq % 7))
FROM seq_1_to_$rows;
CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(60), photo BLOB) DEFAULT CHARSET=latin5;
INSERT INTO customers SELECT seq, CONCAT('M', X'FCFE', 'teri ', seq), RANDOM_BYTES(512) FROM seq_1_to_2000;
CREATE TABLE empty_one (id INT);
SQL
echo "  generated in $(( $(date +%s) - start )) s"

common=(--host 127.0.0.1 --port "$DBV_MYSQL_PORT" --user "$DBV_MYSQL_USER")
export MYSQL_PWD=$DBV_MYSQL_PASSWORD
our_cmd=("$ours" "${common[@]}" --database bench --no-header)
their_cmd=(mariadb-dump --no-defaults --skip-opt --extended-insert --quick
           --default-character-set=latin5 "${common[@]}" bench)

size_ours=$("${our_cmd[@]}" | wc -c)
size_theirs=$("${their_cmd[@]}" | wc -c)
echo "Script sizes: dbvault-dump $((size_ours / 1048576)) MiB, mariadb-dump $((size_theirs / 1048576)) MiB"

# time -v writes "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:02.31" and
# "Maximum resident set size (kbytes): 5120".
measure() {  # label cmd... -> prints "seconds kbytes"
    local out=$work/time.txt
    /usr/bin/time -v -o "$out" "$@" >/dev/null
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$out")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out")
    awk -v w="$wall" -v r="$rss" 'BEGIN { n = split(w, p, ":"); s = 0;
        for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.3f %d\n", s, r }'
}

: >"$work/ours" ; : >"$work/theirs"
for i in $(seq 1 "$runs"); do
    read -r t1 m1 < <(measure "${our_cmd[@]}")
    read -r t2 m2 < <(measure "${their_cmd[@]}")
    echo "$t1 $m1" >>"$work/ours"
    echo "$t2 $m2" >>"$work/theirs"
    printf 'run %d: dbvault-dump %6.2f s %6d KiB   mariadb-dump %6.2f s %6d KiB\n' "$i" "$t1" "$m1" "$t2" "$m2"
done

mo=$(cut -d' ' -f1 "$work/ours" | median)
mt=$(cut -d' ' -f1 "$work/theirs" | median)
po=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -1)
pt=$(cut -d' ' -f2 "$work/theirs" | sort -n | tail -1)
awk -v a="$mo" -v b="$mt" -v pa="$po" -v pb="$pt" 'BEGIN {
    printf "median time: dbvault-dump %.2f s, mariadb-dump %.2f s, ratio %.2f\n", a, b, a / b
    printf "peak RSS:    dbvault-dump %.1f MiB, mariadb-dump %.1f MiB\n", pa / 1024, pb / 1024 }'
