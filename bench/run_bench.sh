#!/bin/bash
# Whole-run benchmark of dbvault-run (dump, UTF-8 SQL file, ZIP archive)
# against mariadb-dump --skip-opt --extended-insert --quick piped to a file
# and zip -1, on generated databases of two sizes.  The programs run in
# alternation; the script prints the median wall time of each, their ratio
# (ours / theirs) and the peak resident memory of each.
# Usage: bench/run_bench.sh [runs] [rows...]      (default: 5 runs; 250000 and 1000000 rows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(250000 1000000)

build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j"$(nproc)" --target dbvault-run >/dev/null

work=$(mktemp -d /tmp/dbv-run-bench.XXXXXX)
cleanup() {
    scripts/services stop "$work/services" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
scripts/services start "$work/services" >/dev/null
# shellcheck disable=SC1091
source "$work/services/env"
sql() { mariadb --no-defaults --socket="$DBV_MYSQL_SOCKET" -uroot --default-character-set=utf8mb4 "$@"; }

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# Runs a command under /usr/bin/time; prints "seconds peak_kib".
measure() {
    local out=$work/time.txt
    /usr/bin/time -v -o "$out" "$@" >/dev/null
    awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]}
                /Maximum resident set size/ {m=$2}
                END {printf "%.3f %d\n", s, m}' "$out"
}

printf '| rows | SQL bytes | dbvault-run s | mariadb-dump+zip s | ratio | dbvault-run peak MiB | mariadb-dump+zip peak MiB |\n'
printf '|---|---|---|---|---|---|---|\n'
for rows in "${sizes[@]}"; do
    db=bench_$rows
    sql <<SQL
DROP DATABASE IF EXISTS $db;
CREATE DATABASE $db CHARACTER SET latin5;
USE $db;
CREATE TABLE hareket (
  id INT PRIMARY KEY, aciklama VARCHAR(80), tutar DECIMAL(12,2), tarih DATETIME,
  imza VARBINARY(16), notlar TEXT
) ENGINE=InnoDB
SELECT seq AS id, CONCAT('Müşteri ', seq, ' - çğışöü ÇĞİŞÖÜ') AS aciklama,
       seq * 1.25 AS tutar, '2024-01-01' + INTERVAL seq SECOND AS tarih,
       UNHEX(MD5(seq)) AS imza, IF(seq % 7 = 0, NULL, REPEAT('satır ', seq % 10)) AS notlar
FROM seq_1_to_$rows;
CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));
INSERT INTO ayarlar VALUES (0, 'bench');
SQL
    ours=$work/ours_$rows
    theirs=$work/theirs_$rows
    mkdir -p "$ours" "$theirs"
    cp "$build/bin/dbvault-run" "$ours/dbvault-run"
    printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
        "$DBV_MYSQL_PASSWORD" >"$ours/ip.txt"
    chmod 600 "$ours/ip.txt"
    printf '%s\r\n' "$db" >"$ours/yedekleme.ini"
    cat >"$theirs/run.sh" <<RUN
set -e
cd "$theirs"
rm -f f.zip
mariadb-dump --no-defaults -h "$DBV_MYSQL_HOST" -P "$DBV_MYSQL_PORT" -u "$DBV_MYSQL_USER" \
  -p"$DBV_MYSQL_PASSWORD" --skip-opt --extended-insert --quick $db > f.sql
zip -q -1 f.zip f.sql
RUN
    ours_t=() theirs_t=() ours_m=0 theirs_m=0
    for ((i = 0; i < runs; i++)); do
        read -r t m < <(cd "$ours" && measure ./dbvault-run)
        ours_t+=("$t"); ((m > ours_m)) && ours_m=$m
        read -r t m < <(measure bash "$theirs/run.sh")
        theirs_t+=("$t"); ((m > theirs_m)) && theirs_m=$m
    done
    sqlsize=$(stat -c %s "$theirs/f.sql")
    mo=$(printf '%s\n' "${ours_t[@]}" | median)
    mt=$(printf '%s\n' "${theirs_t[@]}" | median)
    awk -v r="$rows" -v b="$sqlsize" -v o="$mo" -v t="$mt" -v om="$ours_m" -v tm="$theirs_m" \
        'BEGIN {printf "| %d | %d | %.2f | %.2f | %.2f | %.1f | %.1f |\n", r, b, o, t, o/t, om/1024, tm/1024}'
    # The archive must hold the script.
    unzip -tq "$(ls "$ours"/*.zip)" >/dev/null
    sql -e "DROP DATABASE $db"
done
