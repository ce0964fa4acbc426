#!/bin/bash
# Restore benchmark: dbvault-restore ARCHIVE --database NEW against the plain
# way, `unzip -p ARCHIVE | mariadb NEW`, and a whole drill (restore into a
# scratch database, compare with the fingerprints, drop) against that plain
# restore alone, on the archives dbvault-run makes of a generated database and
# of the employees shape.  The three run in alternation; the script prints
# the median wall time of each, the ratios, and the peak resident memory.
#
# Usage: bench/restore_bench.sh [runs] [rows...]
#   default: 3 runs; a generated database of 1000000 rows, then the employees
#   shape (EMPLOYEES=0 leaves it out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000000)
employees=${EMPLOYEES:-1}

build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j"$(nproc)" --target dbvault-run dbvault-restore >/dev/null

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-restore-bench
# The test server's password reaches the clients through MYSQL_PWD (never a
# command line).
login=(--host "$DBV_MYSQL_HOST" --port "$DBV_MYSQL_PORT" --user "$DBV_MYSQL_USER")

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
printf '| database | archive MB | dbvault-restore s | unzip -p \\| mariadb s | drill s | ours/peer | drill/peer | peak MiB ours | peak MiB drill |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'

bench_one() {  # database label
    local db=$1 label=$2 dir=$work/run_$1
    mkdir -p "$dir"
    cp "$build/bin/dbvault-run" "$dir/"
    printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
        "$DBV_MYSQL_PASSWORD" >"$dir/ip.txt"
    chmod 600 "$dir/ip.txt"
    printf '%s\r\n' "$db" >"$dir/yedekleme.ini"
    (cd "$dir" && ./dbvault-run --quiet >/dev/null)
    local archive
    archive=$(ls "$dir"/*.zip)
    printf 'set -eo pipefail\nexport MYSQL_PWD=%q\nunzip -p "%s" | mariadb --no-defaults -h %s -P %s -u %s %s\n' \
        "$DBV_MYSQL_PASSWORD" "$archive" "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
        "${db}_peer" >"$work/peer.sh"
    local ot=() pt=() dt=() om=0 dm=0 t m
    for ((i = 0; i < runs; i++)); do
        sql -e "DROP DATABASE IF EXISTS ${db}_ours; DROP DATABASE IF EXISTS ${db}_peer;
                CREATE DATABASE ${db}_peer CHARACTER SET utf8mb4"
        read -r t m < <(measure env MYSQL_PWD="$DBV_MYSQL_PASSWORD" "$build/bin/dbvault-restore" \
            "$archive" --database "${db}_ours" --quiet "${login[@]}")
        ot+=("$t"); ((m > om)) && om=$m
        read -r t m < <(measure bash "$work/peer.sh")
        pt+=("$t")
        read -r t m < <(measure env MYSQL_PWD="$DBV_MYSQL_PASSWORD" "$build/bin/dbvault-restore" \
            "$archive" --drill --quiet "${login[@]}")
        dt+=("$t"); ((m > dm)) && dm=$m
    done
    sql -e "DROP DATABASE IF EXISTS ${db}_ours; DROP DATABASE IF EXISTS ${db}_peer"
    local mo mp md
    mo=$(printf '%s\n' "${ot[@]}" | median)
    mp=$(printf '%s\n' "${pt[@]}" | median)
    md=$(printf '%s\n' "${dt[@]}" | median)
    awk -v l="$label" -v a="$(stat -c %s "$archive")" -v o="$mo" -v p="$mp" -v d="$md" \
        -v om="$om" -v dm="$dm" \
        'BEGIN {printf "| %s | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |\n",
                l, a/1048576, o, p, d, o/p, d/p, om/1024, dm/1024}'
    sql -e "DROP DATABASE $db"
}

for rows in "${sizes[@]}"; do
    generated "bench_$rows" "$rows"
    bench_one "bench_$rows" "generated, $rows rows"
done
if [ "$employees" = 1 ]; then
    employees_shape bench_employees
    bench_one bench_employees "employees shape"
fi
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at end"
