#!/bin/bash
# Whole-run benchmark of dbvault-run (the dump packed into the archive as the
# rows are read) against mariadb-dump given the same --hex-blob and utf8mb4:
#   file: mariadb-dump ... > f.sql && zip -1 f.zip f.sql
#   pipe: mariadb-dump ... | zip -1 -q - - > f.zip
#   bare: mariadb-dump ... > /dev/null (a dump that is neither packed nor
#         checked nor kept: what a verified archive is measured against)
# on generated databases (text in several scripts, numbers, dates, BLOBs) of
# the sizes asked for, and on a database of the public "employees" sample's
# shape (about 3.9 million rows in six tables), and on one of 300 small
# tables, where the statements asked about each table set the time.  The
# four commands run in alternation; the script prints the median wall time
# of each, the ratios ours/file, ours/pipe and ours/bare, the peak resident
# memory of each, and whether dbvault-run succeeds under a file-size limit
# (ulimit -f) 5% above its archive's size.
#
# Usage: bench/run_bench.sh [runs] [rows...]
#   default: 5 runs; generated databases of 1000000 rows, then the employees
#   shape, then 300 tables of 100 rows each.  EMPLOYEES=0 leaves the
#   employees shape out, MANY_TABLES=0 the 300 tables.  Peak memory flat
#   from small to large: bench/run_bench.sh 3 250000 1000000 4000000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000000)
employees=${EMPLOYEES:-1}
many=${MANY_TABLES:-1}

build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j"$(nproc)" --target dbvault-run >/dev/null

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-run-bench

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
printf '| database | rows | script MB | archive MB | dbvault-run s | file s | pipe s | bare s | ours/file | ours/pipe | ours/bare | peak MiB ours | peak MiB file | peak MiB pipe | ulimit -f archive+5%% |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'

bench_one() {  # database label
    local db=$1 label=$2
    local ours=$work/ours_$db file=$work/file_$db pipe=$work/pipe_$db bare=$work/bare_$db
    mkdir -p "$ours" "$file" "$pipe" "$bare"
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
    printf 'set -e\n%s > /dev/null\n' "$dump" >"$bare/run.sh"
    local ot=() ft=() pt=() bt=() om=0 fm=0 pm=0 t m
    for ((i = 0; i < runs; i++)); do
        rm -f "$ours"/*.zip
        read -r t m < <(cd "$ours" && measure ./dbvault-run --quiet)
        ot+=("$t"); ((m > om)) && om=$m
        read -r t m < <(measure bash "$file/run.sh")
        ft+=("$t"); ((m > fm)) && fm=$m
        read -r t m < <(measure bash "$pipe/run.sh")
        pt+=("$t"); ((m > pm)) && pm=$m
        read -r t m < <(measure bash "$bare/run.sh")
        bt+=("$t")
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
    local mo mf mp mb
    mo=$(printf '%s\n' "${ot[@]}" | median)
    mb=$(printf '%s\n' "${bt[@]}" | median)
    mf=$(printf '%s\n' "${ft[@]}" | median)
    mp=$(printf '%s\n' "${pt[@]}" | median)
    awk -v l="$label" -v r="$rows" -v s="$script_bytes" -v a="$archive_bytes" -v o="$mo" -v f="$mf" \
        -v p="$mp" -v b="$mb" -v om="$om" -v fm="$fm" -v pm="$pm" -v fits="$fits" \
        'BEGIN {printf "| %s | ~%d | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %s |\n",
                l, r, s/1048576, a/1048576, o, f, p, b, o/f, o/p, o/b, om/1024, fm/1024, pm/1024, fits}'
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
if [ "$many" = 1 ]; then
    many_tables bench_many 300
    bench_one bench_many "300 tables of 100 rows"
fi
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at end"
