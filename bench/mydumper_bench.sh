#!/bin/bash
# Whole backup and restore against Debian's mydumper and myloader, and
# against `mariadb-dump | zip -1`, on four databases: a generated table of
# 1 million rows, the employees shape (3.9 million rows in seven tables),
# 300 tables of 100 rows, and a generated table of 10 million rows (about
# 2.4 GB of script).  Every database is measured on all the machine's cores
# and again with the server and every client pinned to two cores (taskset).
#
# Backup, in alternation (each run of ours followed by one run of each peer):
#   ours        dbvault-run, one job (with --jobs N where dbvault-run has it)
#   t1          mydumper -t 1                (against ours at one job)
#   tN          mydumper -t N
#   chunked     mydumper -t N -r 500000
#   compressed  mydumper -t N -r 500000 -c
#   pipe        mariadb-dump ... | zip -1 -q - - > f.zip
# Restore, in alternation: dbvault-restore ARCHIVE --database NEW (which
# checks the script and compares the result with the archive's
# fingerprints; with --jobs N where it has it) against myloader -t N from an
# unchunked and from a chunked mydumper dump (neither checks nor compares).
#
# Prints, per database and core setting, the medians and ours/peer: the
# median of the ratios of the runs taken in pairs (below 1 means ours is
# faster), with the peak resident memory and the sizes written.
#
# Usage: bench/mydumper_bench.sh [database...]
#   databases: 1m employees tables 10m (default: all four)
#   RUNS       runs of each command (default 3)
#   JOBS       N on all cores (default 8); PIN_JOBS N on two cores (default 4)
#   PIN        the two cores of the pinned pass (default 0,1; empty: left out)
#   ALL_CORES  0 leaves the unpinned pass out
#   RESTORE    databases whose restore is timed (default: those given)
#   ROWS_BIG   rows of the "10m" table (default 10000000; less for a quick run)
#   ROWS_1M    rows of the "1m" table (default 1000000)
#   BENCH_BUILD_DIR  the build folder (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dbs=("$@")
[ ${#dbs[@]} -eq 0 ] && dbs=(1m employees tables 10m)
runs=${RUNS:-3}
jobs=${JOBS:-8}
pin_jobs=${PIN_JOBS:-4}
pin=${PIN-0,1}
all_cores=${ALL_CORES:-1}
restore=${RESTORE-${dbs[*]}}
rows_big=${ROWS_BIG:-10000000}
rows_1m=${ROWS_1M:-1000000}
build=${BENCH_BUILD_DIR:-build}

if ! command -v mydumper >/dev/null || ! command -v myloader >/dev/null; then
    echo "installing Debian's mydumper package ..."
    apt-get install -y mydumper >/dev/null
fi
cmake --build "$build" -j8 --target dbvault-run dbvault-restore >/dev/null
run_bin=$root/$build/bin/dbvault-run
restore_bin=$root/$build/bin/dbvault-restore
# The several-session reading and loading are used where the programs have it.
run_jobs=0
restore_jobs=0
"$run_bin" --help 2>&1 | grep -q -- '--jobs' && run_jobs=1
"$restore_bin" --help 2>&1 | grep -q -- '--jobs' && restore_jobs=1

# shellcheck source=bench/bench_lib.sh disable=SC1091
source "$root/bench/bench_lib.sh"
bench_services dbv-mydumper-bench
# The throwaway server's password reaches every client through MYSQL_PWD
# (never a command line).
export MYSQL_PWD=$DBV_MYSQL_PASSWORD
sql() { env -u MYSQL_PWD mariadb --no-defaults --socket="$DBV_MYSQL_SOCKET" -uroot --default-character-set=utf8mb4 "$@"; }
login_md=(-h "$DBV_MYSQL_HOST" -P "$DBV_MYSQL_PORT" -u "$DBV_MYSQL_USER")
login=(--host "$DBV_MYSQL_HOST" --port "$DBV_MYSQL_PORT" --user "$DBV_MYSQL_USER")
server_pid=$(cat "$work/services/mariadb.pid")
own_cpus=$(taskset -c -p $$ | sed 's/.*: //')

echo "machine: $(nproc) cores, mydumper $(dpkg-query -W -f '${Version}' mydumper 2>/dev/null), load $(load) at start"
echo "dbvault-run --jobs: $([ $run_jobs = 1 ] && echo yes || echo 'not there, one job')," \
    "dbvault-restore --jobs: $([ $restore_jobs = 1 ] && echo yes || echo 'not there')"

# Median of ours/peer taken run by run (the files hold one run a line, in
# the order they were taken).
ratio() {  # name_ours name_peer
    paste -d' ' "$work/$1" "$work/$2" | awk '{print $1 / $3}' | median
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
mb() { awk -v b="$1" 'BEGIN { printf (b < 1e6 ? "%.2f" : "%.1f"), b / 1e6 }'; }

make_db() {  # name
    case $1 in
        1m) generated b1m "$rows_1m" ;;
        employees) employees_shape bemp ;;
        tables) many_tables btables 300 ;;
        10m) generated b10m "$rows_big" ;;
    esac
}
db_of() { case $1 in 1m) echo b1m ;; employees) echo bemp ;; tables) echo btables ;; 10m) echo b10m ;; esac; }
label_of() {
    case $1 in
        1m) echo "generated, $rows_1m rows, one table" ;;
        employees) echo "employees shape, 3.9M rows" ;;
        tables) echo "300 tables of 100 rows" ;;
        10m) echo "generated, $rows_big rows, one table" ;;
    esac
}

# Pins the server (every thread) to `cpus` and sets `pre`, the prefix that
# pins a client there too; no cpus: the whole machine again.
pin_to() {  # [cpus]
    if [ -n "${1:-}" ]; then
        taskset -a -c -p "$1" "$server_pid" >/dev/null
        pre=(taskset -c "$1")
    else
        taskset -a -c -p "$own_cpus" "$server_pid" >/dev/null
        pre=()
    fi
}

backup() {  # key cores n
    local key=$1 cores=$2 n=$3 db label
    db=$(db_of "$key")
    label=$(label_of "$key")
    local d=$work/b_$key
    rm -rf "$d" && mkdir -p "$d/ours" "$d/ours1"
    for o in ours ours1; do
        cp "$run_bin" "$d/$o/dbvault-run"
        printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
            "$DBV_MYSQL_PASSWORD" >"$d/$o/ip.txt"
        chmod 600 "$d/$o/ip.txt"
        printf '%s\r\n' "$db" >"$d/$o/yedekleme.ini"
    done
    local dump="mariadb-dump --no-defaults -h $DBV_MYSQL_HOST -P $DBV_MYSQL_PORT -u $DBV_MYSQL_USER \
--hex-blob --default-character-set=utf8mb4 --single-transaction --skip-opt --extended-insert --quick $db"
    printf 'set -eo pipefail\n%s | zip -1 -q - - > "%s/f.zip"\n' "$dump" "$d" >"$d/pipe.sh"
    local names=(ours1 t1 tN chunked compressed pipe)
    [ $run_jobs = 1 ] && names=(ours "${names[@]}")
    for nm in "${names[@]}"; do : >"$work/$nm"; done
    local ours_jobs=()
    [ $run_jobs = 1 ] && ours_jobs=(--jobs "$n")
    for ((i = 0; i < runs; i++)); do
        for nm in "${names[@]}"; do
            rm -rf "$d"/ours/*.zip "$d"/ours1/*.zip "$d/md" "$d/f.zip"
            case $nm in
                ours) (cd "$d/ours" && run ours "${pre[@]}" ./dbvault-run --quiet "${ours_jobs[@]}") ;;
                ours1) (cd "$d/ours1" && run ours1 "${pre[@]}" ./dbvault-run --quiet) ;;
                t1) run t1 "${pre[@]}" mydumper "${login_md[@]}" -B "$db" -o "$d/md" -v 1 -t 1 ;;
                tN) run tN "${pre[@]}" mydumper "${login_md[@]}" -B "$db" -o "$d/md" -v 1 -t "$n" ;;
                chunked) run chunked "${pre[@]}" mydumper "${login_md[@]}" -B "$db" -o "$d/md" -v 1 \
                    -t "$n" -r 500000 ;;
                compressed) run compressed "${pre[@]}" mydumper "${login_md[@]}" -B "$db" -o "$d/md" \
                    -v 1 -t "$n" -r 500000 -c ;;
                pipe) run pipe "${pre[@]}" bash "$d/pipe.sh" ;;
            esac >/dev/null
        done
    done
    # What each wrote, from one more run of each that is not timed.
    (cd "$d/ours1" && ./dbvault-run --quiet >/dev/null)
    local archive archive_bytes md_bytes mdc_bytes pipe_bytes
    archive=$(ls "$d"/ours1/*.zip)
    unzip -tq "$archive" >/dev/null
    archive_bytes=$(stat -c %s "$archive")
    rm -rf "$d/md" && mydumper "${login_md[@]}" -B "$db" -o "$d/md" -v 1 -t "$n" -r 500000
    md_bytes=$(du -sb "$d/md" | cut -f1)
    rm -rf "$d/mdc" && mydumper "${login_md[@]}" -B "$db" -o "$d/mdc" -v 1 -t "$n" -r 500000 -c
    mdc_bytes=$(du -sb "$d/mdc" | cut -f1)
    bash "$d/pipe.sh" && pipe_bytes=$(stat -c %s "$d/f.zip")
    local o=ours1
    [ $run_jobs = 1 ] && o=ours
    printf '| %s | %s | %.2f s | %.2f (%.2f s) | %.2f (%.2f s) | %.2f (%.2f s) | %.2f (%.2f s) | %.2f (%.2f s) | %s / %s / %s / %s | %s / %s |\n' \
        "$label" "$cores" "$(t_of $o)" \
        "$(ratio ours1 t1)" "$(t_of t1)" "$(ratio $o tN)" "$(t_of tN)" \
        "$(ratio $o chunked)" "$(t_of chunked)" "$(ratio $o compressed)" "$(t_of compressed)" \
        "$(ratio $o pipe)" "$(t_of pipe)" \
        "$(mb "$archive_bytes")" "$(mb "$md_bytes")" "$(mb "$mdc_bytes")" "$(mb "$pipe_bytes")" \
        "$(mib "$(rss_of $o)")" "$(mib "$(rss_of tN)")" >>"$work/backup.md"
    tail -1 "$work/backup.md"
}

restore_one() {  # key cores n
    local key=$1 cores=$2 n=$3 db label
    db=$(db_of "$key")
    label=$(label_of "$key")
    local d=$work/b_$key archive
    archive=$(ls "$d"/ours1/*.zip)
    # An unchunked dump of the peer beside the chunked one made above.
    rm -rf "$d/mdu" && mydumper "${login_md[@]}" -B "$db" -o "$d/mdu" -v 1 -t "$n"
    local ours_jobs=()
    [ $restore_jobs = 1 ] && ours_jobs=(--jobs "$n")
    for nm in r_ours r_whole r_chunked; do : >"$work/$nm"; done
    for ((i = 0; i < runs; i++)); do
        for nm in r_ours r_whole r_chunked; do
            sql -e "DROP DATABASE IF EXISTS ${db}_back"
            case $nm in
                r_ours) run r_ours "${pre[@]}" "$restore_bin" "$archive" --database "${db}_back" \
                    --quiet "${login[@]}" "${ours_jobs[@]}" ;;
                r_whole) run r_whole "${pre[@]}" myloader "${login_md[@]}" -d "$d/mdu" \
                    -B "${db}_back" -t "$n" -v 1 ;;
                r_chunked) run r_chunked "${pre[@]}" myloader "${login_md[@]}" -d "$d/md" \
                    -B "${db}_back" -t "$n" -v 1 ;;
            esac >/dev/null
        done
    done
    sql -e "DROP DATABASE IF EXISTS ${db}_back"
    printf '| %s | %s | %.2f s | %.2f (%.2f s) | %.2f (%.2f s) | %s / %s |\n' "$label" "$cores" \
        "$(t_of r_ours)" "$(ratio r_ours r_whole)" "$(t_of r_whole)" \
        "$(ratio r_ours r_chunked)" "$(t_of r_chunked)" \
        "$(mib "$(rss_of r_ours)")" "$(mib "$(rss_of r_chunked)")" >>"$work/restore.md"
    tail -1 "$work/restore.md"
}

passes=()
[ "$all_cores" != 0 ] && passes+=("")
[ -n "$pin" ] && passes+=("$pin")

for key in "${dbs[@]}"; do
    start=$(date +%s)
    make_db "$key"
    echo "$(label_of "$key"): made in $(($(date +%s) - start)) s, load $(load)"
    for cpus in "${passes[@]}"; do
        pin_to "$cpus"
        if [ -n "$cpus" ]; then cores=2 n=$pin_jobs; else cores=$(nproc) n=$jobs; fi
        backup "$key" "$cores" "$n"
        case " $restore " in *" $key "*) restore_one "$key" "$cores" "$n" ;; esac
        pin_to
    done
    sql -e "DROP DATABASE $(db_of "$key")"
done

echo
echo "load $(load) at the end; ours/peer: median of the ratios of runs in pairs ($runs runs each)"
echo
echo "Backup (N = $jobs on all cores, $pin_jobs on two; ours one job against mydumper -t 1)"
echo
echo '| database | cores | dbvault-run | mydumper -t1 | -tN | -tN -r 500000 | -tN -r 500000 -c | mariadb-dump \| zip -1 | MB: ours / -r / -r -c / zip | peak MiB: ours / -tN |'
echo '|---|---|---|---|---|---|---|---|---|---|'
cat "$work/backup.md"
if [ -f "$work/restore.md" ]; then
    echo
    echo "Restore (ours checks and compares; myloader -t N does neither)"
    echo
    echo '| database | cores | dbvault-restore | myloader, unchunked dump | myloader, chunked dump | peak MiB: ours / myloader |'
    echo '|---|---|---|---|---|---|'
    cat "$work/restore.md"
fi
