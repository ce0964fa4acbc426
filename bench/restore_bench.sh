#!/bin/bash
# Restore benchmark: dbvault-restore ARCHIVE --database NEW --jobs N, for each
# N of JOBS, against the plain way, `unzip -p ARCHIVE | mariadb NEW`, and a
# whole drill (restore into a scratch database, compare with the
# fingerprints, drop) at the same N against that plain restore alone, on the
# archives dbvault-run makes of a generated database and of the employees
# shape.  Each pair runs in alternation under farm-bench (A B A B ..., the
# ratio taken pair by pair, so that the machine's load weighs on both
# alike); the script prints the median wall times, the median ratios and
# the peak resident memory.
#
# With BASE_BUILD (the build folder of another tree, e.g. an older commit),
# its dbvault-restore (as it loads by default) is run against ours at
# --jobs 2 and at our default, in alternation, on the same archives.
#
# Usage: bench/restore_bench.sh [runs] [rows...]
#   default: 3 runs; a generated database of 1000000 rows, then the employees
#   shape (EMPLOYEES=0 leaves it out); JOBS (default "1 2 4 8").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000000)
employees=${EMPLOYEES:-1}
read -r -a jobs <<<"${JOBS:-1 2 4 8}"
base=${BASE_BUILD:-}

build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j"$(nproc)" --target dbvault-run dbvault-restore >/dev/null
restore=$(cd "$build/bin" && pwd)/dbvault-restore

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-restore-bench
# The test server's password reaches the clients through MYSQL_PWD (never a
# command line), given to farm-bench alone.
login="--host $DBV_MYSQL_HOST --port $DBV_MYSQL_PORT --user $DBV_MYSQL_USER"

echo "machine: $(nproc) cores, load $(load) at start"

# farm-bench A against B: "A-median B-median A/B-median A-peak-MiB".
pair() {  # out-file A B
    local out=$1 a=$2 b=$3
    # shellcheck disable=SC2086
    MYSQL_PWD="$DBV_MYSQL_PASSWORD" farm-bench -n "$runs" --warmup 1 --timeout 3600 --vs "$b" -- $a >"$out" 2>&1
    awk '/^A wall s/ {a=$5} /^B wall s/ {b=$5} /^A\/B wall/ {r=$3} /^A peak MiB/ {m=$5}
         END {print a, b, r, m}' "$out"
}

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
    printf 'mariadb --no-defaults %s -e "DROP DATABASE IF EXISTS %s_peer; CREATE DATABASE %s_peer CHARACTER SET utf8mb4" && unzip -p "%s" | mariadb --no-defaults %s %s_peer\n' \
        "$login" "$db" "$db" "$archive" "$login" "$db" >"$work/peer.sh"
    local peer="bash $work/peer.sh"
    echo
    echo "$label: archive $(awk -v a="$(stat -c %s "$archive")" 'BEGIN {printf "%.0f", a/1048576}') MB"
    printf '| N | dbvault-restore s | unzip -p \\| mariadb s | ours/peer | peak MiB | drill s | drill/peer | peak MiB drill |\n'
    printf '|---|---|---|---|---|---|---|---|\n'
    local n o d
    for n in "${jobs[@]}"; do
        read -r -a o < <(pair "$work/o$n" \
            "$restore $archive --database ${db}_ours --replace --quiet --jobs $n $login" "$peer")
        read -r -a d < <(pair "$work/d$n" "$restore $archive --drill --quiet --jobs $n $login" "$peer")
        printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$n" "${o[0]}" "${o[1]}" "${o[2]}" \
            "${o[3]}" "${d[0]}" "${d[2]}" "${d[3]}"
    done
    if [ -n "$base" ]; then
        local b2 bd
        read -r -a b2 < <(pair "$work/b2" \
            "$restore $archive --database ${db}_ours --replace --quiet --jobs 2 $login" \
            "$base/bin/dbvault-restore $archive --database ${db}_base --replace --quiet $login")
        read -r -a bd < <(pair "$work/bd" \
            "$restore $archive --database ${db}_ours --replace --quiet $login" \
            "$base/bin/dbvault-restore $archive --database ${db}_base --replace --quiet $login")
        echo "against $base: ours --jobs 2 ${b2[0]} s, base ${b2[1]} s, ours/base ${b2[2]};" \
            "ours by default ${bd[0]} s, base ${bd[1]} s, ours/base ${bd[2]}"
    fi
    sql -e "DROP DATABASE IF EXISTS ${db}_ours; DROP DATABASE IF EXISTS ${db}_peer;
            DROP DATABASE IF EXISTS ${db}_base; DROP DATABASE $db"
}

for rows in "${sizes[@]}"; do
    generated "bench_$rows" "$rows"
    bench_one "bench_$rows" "generated, $rows rows"
done
if [ "$employees" = 1 ]; then
    employees_shape bench_employees
    bench_one bench_employees "employees shape"
fi
echo "machine: load $(load) at end"
