# Shared by the whole-run benchmarks (sourced from the project's root):
# a scratch folder with its own loopback servers, the mariadb client as
# root, medians, timing with peak memory, and the generated and
# employees-shaped databases.

# Makes $work (removed at exit with the servers it holds), starts the
# servers there and reads their addresses.  `name`: the folder's prefix.
bench_services() {  # name
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    trap 'scripts/services stop "$work/services" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    scripts/services start "$work/services" >/dev/null
    # shellcheck disable=SC1091
    source "$work/services/env"
}

# Writes $work/s3cfg, s3cmd's settings for the servers' S3 store; ends the
# script when there is no store.
s3cmd_config() {
    [ -n "${DBV_S3_ENDPOINT:-}" ] ||
        { echo "no S3 store: Ceph is not installed (scripts/install-deps)" >&2; exit 1; }
    local host=${DBV_S3_ENDPOINT#http://}
    cat >"$work/s3cfg" <<CFG
[default]
access_key = $DBV_S3_ACCESS_KEY
secret_key = $DBV_S3_SECRET_KEY
host_base = $host
host_bucket = $host
use_https = False
signature_v2 = False
CFG
    chmod 600 "$work/s3cfg"
}

sql() { mariadb --no-defaults --socket="$DBV_MYSQL_SOCKET" -uroot --default-character-set=utf8mb4 "$@"; }

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# run NAME CMD...: appends "seconds peak_kb" to $work/NAME, for runs in
# alternation; t_of NAME is their median time, rss_of NAME their peak memory.
run() {
    local name=$1; shift
    local t0 t1
    t0=$(now)
    /usr/bin/time -f "%M" -o "$work/rss" "$@"
    t1=$(now)
    echo "$(calc "$t1 - $t0") $(cat "$work/rss")" >>"$work/$name"
}
t_of() { cut -d' ' -f1 "$work/$1" | median; }
rss_of() { cut -d' ' -f2 "$work/$1" | sort -n | tail -1; }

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

# A site of many small tables (as a shop or a multi-site blog has): the
# statements asked about each table, not the rows, set the time.
many_tables() {  # database tables
    {
        echo "DROP DATABASE IF EXISTS $1; CREATE DATABASE $1 CHARACTER SET utf8mb4; USE $1;"
        for ((i = 1; i <= $2; i++)); do
            echo "CREATE TABLE t$i (id INT PRIMARY KEY, ad VARCHAR(50), tutar DECIMAL(10,2),"
            echo "  tarih DATETIME) SELECT seq AS id, CONCAT('ad ', seq) AS ad, seq * 1.5 AS tutar,"
            echo "  '2024-01-01' + INTERVAL seq MINUTE AS tarih FROM seq_1_to_100;"
        done
        echo "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
        echo "INSERT INTO ayarlar VALUES (0, 'bench');"
    } | sql
}
