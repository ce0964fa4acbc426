#!/bin/bash
# Whole-run benchmark of dbvault-run (the dump packed into the archive as the
# rows are read) against mariadb-dump given the same --hex-blob and utf8mb4:
#   file: mariadb-dump ... > f.sql && zip -1 f.zip f.sql
#   pipe: mariadb-dump ... | zip -1 -q - - > f.zip
# on generated databases (text in several scripts, numbers, dates, BLOBs) of
# the sizes asked for, and on a database of the public "employees" sample's
# shape (about 3.9 million rows in six tables).  The three commands run in
# alternation; the script prints the median wall time of each, the ratios
# ours/file and ours/pipe, the peak resident memory of each, and whether
# dbvault-run succeeds under a file-size limit (ulimit -f) 5% above its
# archive's size.
#
# Usage: bench/run_bench.sh [runs] [rows...]
#   default: 5 runs; generated databases of 1000000 rows, then the employees
#   shape.  EMPLOYEES=0 leaves the employees shape out.  Peak memory flat
#   from small to large: bench/run_bench.sh 3 250000 1000000 4000000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000000)
employees=${EMPLOYEES:-1}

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

generated() {  # database rows
    sql <<SQL
DROP DATABASE IF EXISTS $1;
CREATE DATABASE $1 CHARACTER SET utf8mb4;
USE $1;
CREATE TABLE hareket (
  id INT PRIMARY KEY, aciklama VARCHAR(120), tutar DECIMAL(12,2), tarih DATETIME, gun DATE,
  adet BIGINT, oran DOUBLE, imza VARBINARY(16), resim BLOB, notlar TEXT
) ENGINE=InnoDB
SELECT seq AS id,
       CONCAT('Müşteri ', seq, ' çğışöü ÇĞİŞÖÜ € ', ELT(1 + seq % 4, 'Ελλάδα', 'Москва', '漢字', '😀')) AS aciklama,
       seq * 1.25 AS tutar, '2024-01-01' + INTERVAL seq SECOND AS tarih,
       '2000-01-01' + INTERVAL (seq % 9000) DAY AS gun, seq * 7919 AS adet, seq / 7.0 AS oran,
       UNHEX(MD5(seq)) AS imza,
       IF(seq % 5 = 0, UNHEX(CONCAT(SHA2(seq, 512), REPEAT('00', 64))), NULL) AS resim,
       IF(seq % 7 = 0, NULL, REPEAT('satır ', seq % 10)) AS notlar
FROM seq_1_to_$2;
CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));
INSERT INTO ayarlar VALUES (0, 'bench');
SQL
}

# The shape of the public "employees" sample: 300,000 employees, their
# salaries (about 9.5 each), titles, departments.
employees_shape() {  # database
    sql <<SQL
DROP DATABASE IF EXISTS $1;
CREATE DATABASE $1 CHARACTER SET utf8mb4;
USE $1;
CREATE TABLE employees (emp_no INT PRIMARY KEY, birth_date DATE NOT NULL,
  first_name VARCHAR(14) NOT NULL, last_name VARCHAR(16) NOT NULL, gender ENUM('M','F') NOT NULL,
  hire_date DATE NOT NULL) ENGINE=InnoDB
SELECT seq + 10000 AS emp_no, '1952-02-01' + INTERVAL (seq * 37 % 4700) DAY AS birth_date,
  ELT(1 + seq % 8, 'Georgi', 'Bezalel', 'Parto', 'Chirstian', 'Kyoichi', 'Anneke', 'Tzvetan', 'Saniya') AS first_name,
  ELT(1 + seq * 7 % 9, 'Facello', 'Simmel', 'Bamford', 'Koblick', 'Maliniak', 'Preusig', 'Zielinski', 'Kalloufi', 'Peac') AS last_name,
  IF(seq % 5 < 3, 'M', 'F') AS gender, '1985-01-01' + INTERVAL (seq * 13 % 5000) DAY AS hire_date
FROM seq_1_to_300000;
CREATE TABLE departments (dept_no CHAR(4) PRIMARY KEY, dept_name VARCHAR(40) NOT NULL UNIQUE)
SELECT CONCAT('d00', seq) AS dept_no,
  ELT(seq, 'Marketing', 'Finance', 'Human Resources', 'Production', 'Development',
      'Quality Management', 'Sales', 'Research', 'Customer Service') AS dept_name
FROM seq_1_to_9;
CREATE TABLE dept_emp (emp_no INT NOT NULL, dept_no CHAR(4) NOT NULL, from_date DATE NOT NULL,
  to_date DATE NOT NULL, PRIMARY KEY (emp_no, dept_no)) ENGINE=InnoDB
SELECT emp_no, CONCAT('d00', 1 + emp_no % 9) AS dept_no, hire_date AS from_date,
  '9999-01-01' AS to_date FROM employees;
CREATE TABLE dept_manager (emp_no INT NOT NULL, dept_no CHAR(4) NOT NULL, from_date DATE NOT NULL,
  to_date DATE NOT NULL, PRIMARY KEY (emp_no, dept_no)) ENGINE=InnoDB
SELECT emp_no, dept_no, from_date, to_date FROM dept_emp WHERE emp_no % 12500 = 0;
CREATE TABLE titles (emp_no INT NOT NULL, title VARCHAR(50) NOT NULL, from_date DATE NOT NULL,
  to_date DATE, PRIMARY KEY (emp_no, title, from_date)) ENGINE=InnoDB
SELECT e.emp_no, ELT(k.seq, 'Engineer', 'Senior Engineer') AS title,
  e.hire_date + INTERVAL (k.seq - 1) * 7 YEAR AS from_date,
  IF(k.seq = 2 OR e.emp_no % 2 = 0, '9999-01-01', e.hire_date + INTERVAL 7 YEAR) AS to_date
FROM employees e JOIN seq_1_to_2 k WHERE k.seq = 1 OR e.emp_no % 2 = 1;
CREATE TABLE salaries (emp_no INT NOT NULL, salary INT NOT NULL, from_date DATE NOT NULL,
  to_date DATE NOT NULL, PRIMARY KEY (emp_no, from_date)) ENGINE=InnoDB
SELECT e.emp_no, 40000 + (e.emp_no * 31 + k.seq * 977) % 90000 AS salary,
  e.hire_date + INTERVAL k.seq - 1 YEAR AS from_date, e.hire_date + INTERVAL k.seq YEAR AS to_date
FROM employees e JOIN seq_1_to_19 k WHERE k.seq <= 1 + (e.emp_no * 7) % 18;
CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));
INSERT INTO ayarlar VALUES (0, 'bench');
SQL
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
printf '| database | rows | script MB | archive MB | dbvault-run s | file s | pipe s | ours/file | ours/pipe | peak MiB ours | peak MiB file | peak MiB pipe | ulimit -f archive+5%% |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'

bench_one() {  # database label
    local db=$1 label=$2
    local ours=$work/ours_$db file=$work/file_$db pipe=$work/pipe_$db
    mkdir -p "$ours" "$file" "$pipe"
    cp "$build/bin/dbvault-run" "$ours/dbvault-run"
    printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
        "$DBV_MYSQL_PASSWORD" >"$ours/ip.txt"
    chmod 600 "$ours/ip.txt"
    printf '%s\r\n' "$db" >"$ours/yedekleme.ini"
    local dump="mariadb-dump --no-defaults -h $DBV_MYSQL_HOST -P $DBV_MYSQL_PORT -u $DBV_MYSQL_USER \
-p$DBV_MYSQL_PASSWORD --hex-blob --default-character-set=utf8mb4 --single-transaction \
--skip-opt --extended-insert --quick $db"
    printf 'set -e\ncd "%s"\nrm -f f.zip f.sql\n%s > f.sql\nzip -q -1 f.zip f.sql\nrm -f f.sql\n' \
        "$file" "$dump" >"$file/run.sh"
    printf 'set -eo pipefail\ncd "%s"\nrm -f f.zip\n%s | zip -1 -q - - > f.zip\n' \
        "$pipe" "$dump" >"$pipe/run.sh"
    local ot=() ft=() pt=() om=0 fm=0 pm=0 t m
    for ((i = 0; i < runs; i++)); do
        rm -f "$ours"/*.zip
        read -r t m < <(cd "$ours" && measure ./dbvault-run --quiet)
        ot+=("$t"); ((m > om)) && om=$m
        read -r t m < <(measure bash "$file/run.sh")
        ft+=("$t"); ((m > fm)) && fm=$m
        read -r t m < <(measure bash "$pipe/run.sh")
        pt+=("$t"); ((m > pm)) && pm=$m
    done
    local archive rows script_bytes archive_bytes limit
    archive=$(ls "$ours"/*.zip)
    unzip -tq "$archive" >/dev/null
    script_bytes=$(unzip -Zt "$archive" | awk '{print $3}')
    archive_bytes=$(stat -c %s "$archive")
    rows=$(sql -N -e "SELECT SUM(TABLE_ROWS) FROM information_schema.TABLES WHERE TABLE_SCHEMA='$db'")
    # A file-size limit 5% above the archive: the script must never be on
    # disk whole.
    rm -f "$archive"
    limit=$((archive_bytes * 105 / 100 / 1024 + 1))
    local fits=no
    (cd "$ours" && ulimit -f "$limit" && ./dbvault-run --quiet >/dev/null 2>&1) && fits=yes
    local mo mf mp
    mo=$(printf '%s\n' "${ot[@]}" | median)
    mf=$(printf '%s\n' "${ft[@]}" | median)
    mp=$(printf '%s\n' "${pt[@]}" | median)
    awk -v l="$label" -v r="$rows" -v s="$script_bytes" -v a="$archive_bytes" -v o="$mo" -v f="$mf" \
        -v p="$mp" -v om="$om" -v fm="$fm" -v pm="$pm" -v fits="$fits" \
        'BEGIN {printf "| %s | ~%d | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %s |\n",
                l, r, s/1048576, a/1048576, o, f, p, o/f, o/p, om/1024, fm/1024, pm/1024, fits}'
    sql -e "DROP DATABASE $db"
}

for rows in "${sizes[@]}"; do
    generated "bench_$rows" "$rows"
    bench_one "bench_$rows" "generated"
done
if [ "$employees" = 1 ]; then
    employees_shape bench_employees
    bench_one bench_employees "employees shape"
fi
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at end"
