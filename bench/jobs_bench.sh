#!/bin/bash
# dbvault-run reading one large table with several sessions in one
# snapshot: `dbvault-run --jobs N` for N = 1, 4 and 8 against another build's
# dbvault-run (OLD_RUN, default /work/main/build/bin/dbvault-run, copied at
# the start so that a rebuild meanwhile does not change it), each pair in
# alternation with farm-bench (medians and the ratio ours/old pair by pair),
# on the generated table of bench_lib.sh (`hareket`, ROWS rows, default
# 2 000 000; the 10 000 000 of the issue's table with ROWS=10000000).  Each
# archive is checked with unzip -t once.  Prints farm-bench's lines for each
# N and the machine's load before and after.
#
# Usage: bench/jobs_bench.sh [runs]   (default 3; RUNS of farm-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-3}
rows=${ROWS:-2000000}
build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j8 --target dbvault-run >/dev/null

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-jobs-bench

old=${OLD_RUN:-/work/main/build/bin/dbvault-run}
generated jobs_bench "$rows"
sql -e "ANALYZE TABLE jobs_bench.hareket" >/dev/null

folder() {  # name program
    mkdir -p "$work/$1"
    cp "$2" "$work/$1/dbvault-run"
    printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
        "$DBV_MYSQL_PASSWORD" >"$work/$1/ip.txt"
    chmod 600 "$work/$1/ip.txt"
    printf 'jobs_bench\r\n' >"$work/$1/yedekleme.ini"
}
folder ours "$build/bin/dbvault-run"
folder old "$old"

echo "machine: $(nproc) cores, load $(load) at start; $rows rows"
for n in 1 4 8; do
    echo "== dbvault-run --jobs $n (A) against the old build (B)"
    farm-bench -n "$runs" --timeout 3600 \
        --vs "sh -c 'cd $work/old && rm -f *.zip && exec ./dbvault-run -q'" \
        -- sh -c "cd $work/ours && rm -f *.zip && exec ./dbvault-run -q --jobs $n"
    unzip -tq "$work"/ours/*.zip
    ls -l "$work"/ours/*.zip "$work"/old/*.zip | awk '{print $5, $9}'
done
echo "load $(load) at the end"
