#!/bin/bash
# Many small tables, where a run waits on the statements it asks of each
# table rather than on rows: `dbvault-run` against `mariadb-dump
# --single-transaction --skip-opt --extended-insert --quick` to /dev/null
# (and, given OLD_RUN, against another build's dbvault-run) on a database of
# TABLES tables of 100 rows each (bench_lib.sh's many_tables), in
# alternation.  Prints the median wall time of each, the ratios, and the
# statements each sent (the server's Questions before and after the run:
# the benchmark's own server, which nothing else talks to).
#
# Usage: bench/tables_bench.sh [runs]   (default 7)
#   TABLES (default 300); OLD_RUN=path/to/dbvault-run to time an earlier
#   build beside this one; BENCH_BUILD_DIR (default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-7}
tables=${TABLES:-300}
build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j"$(nproc)" --target dbvault-run >/dev/null

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-tables-bench

db=bench_tables
many_tables "$db" "$tables"
echo "machine: $(nproc) cores, load $(load) at start; $tables tables of 100 rows"

# A folder for a dbvault-run binary: its login and database.
run_dir() {  # folder binary
    mkdir -p "$1"
    cp "$2" "$1/dbvault-run"
    printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
        "$DBV_MYSQL_PASSWORD" >"$1/ip.txt"
    chmod 600 "$1/ip.txt"
    printf '%s\r\n' "$db" >"$1/yedekleme.ini"
}
questions() { sql -N -e "SHOW GLOBAL STATUS LIKE 'Questions'" | cut -f2; }
# statements NAME CMD...: runs CMD once and records the statements it sent
# (less the one that reads the count).
statements() {
    local name=$1 before after
    shift
    before=$(questions)
    "$@" >/dev/null
    after=$(questions)
    echo $((after - before - 1)) >"$work/q_$name"
}

run_dir "$work/dir_new" "$build/bin/dbvault-run"
names=(new)
if [ -n "${OLD_RUN:-}" ]; then
    run_dir "$work/dir_old" "$OLD_RUN"
    names+=(old)
fi
dump="mariadb-dump --no-defaults -h $DBV_MYSQL_HOST -P $DBV_MYSQL_PORT -u $DBV_MYSQL_USER \
-p$DBV_MYSQL_PASSWORD --hex-blob --default-character-set=utf8mb4 --single-transaction \
--skip-opt --extended-insert --quick $db"
ours() { (cd "$work/dir_$1" && rm -f ./*.zip && ./dbvault-run --quiet); }

for n in "${names[@]}"; do statements "$n" ours "$n"; done
statements bare bash -c "$dump > /dev/null"
for ((i = 0; i < runs; i++)); do
    for n in "${names[@]}"; do
        (cd "$work/dir_$n" && rm -f ./*.zip)
        run "$n" bash -c "cd '$work/dir_$n' && ./dbvault-run --quiet >/dev/null"
    done
    run bare bash -c "$dump > /dev/null"
done

printf '| run | median s | / mariadb-dump | statements | per table | peak MiB |\n|---|---|---|---|---|---|\n'
bare=$(t_of bare)
for n in "${names[@]}" bare; do
    t=$(t_of "$n")
    q=$(cat "$work/q_$n")
    label=$n
    [ "$n" = new ] && label="dbvault-run (this build)"
    [ "$n" = old ] && label="dbvault-run ($OLD_RUN)"
    [ "$n" = bare ] && label="mariadb-dump > /dev/null"
    awk -v l="$label" -v t="$t" -v b="$bare" -v q="$q" -v n="$tables" -v m="$(rss_of "$n")" \
        'BEGIN {printf "| %s | %.3f | %.2f | %d | %.1f | %.1f |\n", l, t, t/b, q, q/n, m/1024}'
done
echo "machine: load $(load) at end"
