#!/bin/bash
# Restore from the S3 store: `dbvault-restore s3://BUCKET/KEY --database NEW`
# (ranged GETs streamed into the check, then into the load's two sessions,
# then the comparison with the fingerprints) against the plain way,
# `s3cmd get s3://BUCKET/KEY - | funzip | mariadb NEW` (Info-ZIP's funzip:
# the first member of an archive read from a pipe, which `unzip -p` cannot),
# on the archive `dbvault-run` made of a generated database and put into the
# loopback radosgw of scripts/services.  The two run in alternation; the
# script prints the median wall time of each, the ratio and the peak
# resident memory.
#
# Usage: bench/s3_restore_bench.sh [runs] [rows]
#   default: 5 runs, a generated database of 1000000 rows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
rows=${2:-1000000}

build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j8 --target dbvault-run dbvault-restore >/dev/null
for tool in s3cmd funzip; do
    command -v $tool >/dev/null || { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
done

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-s3-restore-bench
s3cmd_config
s3cmd -c "$work/s3cfg" -q mb s3://bench

db=bench_s3
generated $db "$rows"
sql -e "UPDATE $db.ayarlar SET bulutyedekleme = 1"
dir=$work/site
mkdir -p "$dir"
cp "$build/bin/dbvault-run" "$dir/"
printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
    "$DBV_MYSQL_PASSWORD" >"$dir/ip.txt"
printf '%s\r\n' "$db" >"$dir/yedekleme.ini"
printf '[s3]\nendpoint=%s\nregion=%s\nbucket=bench\naccess_key=%s\nsecret_key=%s\n' \
    "$DBV_S3_ENDPOINT" "$DBV_S3_REGION" "$DBV_S3_ACCESS_KEY" "$DBV_S3_SECRET_KEY" >"$dir/bulut.ini"
chmod 600 "$dir/ip.txt" "$dir/bulut.ini"
(cd "$dir" && ./dbvault-run --quiet >/dev/null)
archive=$(ls "$dir"/*.zip)
key=dbler/bench/$(basename "$archive")
size=$(stat -c %s "$archive")
rm "$archive"  # both read the store's copy

# The test server's password reaches the clients through MYSQL_PWD (never a
# command line).
printf 'set -eo pipefail\nexport MYSQL_PWD=%q\ncd %q\nexec %q s3://bench/%q --database %s_ours --quiet --host %s --port %s --user %s\n' \
    "$DBV_MYSQL_PASSWORD" "$dir" "$root/$build/bin/dbvault-restore" "$key" "$db" \
    "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" >"$work/ours.sh"
printf 'set -eo pipefail\nexport MYSQL_PWD=%q\ns3cmd -c %q -q get s3://bench/%q - | funzip | mariadb --no-defaults -h %s -P %s -u %s %s_peer\n' \
    "$DBV_MYSQL_PASSWORD" "$work/s3cfg" "$key" "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" \
    "$DBV_MYSQL_USER" "$db" >"$work/peer.sh"

echo "machine: $(nproc) cores, load $(load) at start"
ot=() pt=() om=0 pm=0
for ((i = 0; i < runs; i++)); do
    sql -e "DROP DATABASE IF EXISTS ${db}_ours; DROP DATABASE IF EXISTS ${db}_peer;
            CREATE DATABASE ${db}_peer CHARACTER SET utf8mb4"
    read -r t m < <(measure bash "$work/ours.sh")
    ot+=("$t"); ((m > om)) && om=$m
    read -r t m < <(measure bash "$work/peer.sh")
    pt+=("$t"); ((m > pm)) && pm=$m
done
[ "$(sql -N -e "SELECT COUNT(*) FROM ${db}_ours.hareket")" = "$rows" ] ||
    { echo "the restore from the store is not whole" >&2; exit 1; }
sql -e "DROP DATABASE IF EXISTS ${db}_ours; DROP DATABASE IF EXISTS ${db}_peer; DROP DATABASE $db"
mo=$(printf '%s\n' "${ot[@]}" | median)
mp=$(printf '%s\n' "${pt[@]}" | median)
printf '| database | archive MB | dbvault-restore s3:// s | s3cmd get \\| funzip \\| mariadb s | ours/peer | peak MiB ours | peak MiB peer (largest process) |\n'
printf '|---|---|---|---|---|---|---|\n'
awk -v r="$rows" -v a="$size" -v o="$mo" -v p="$mp" -v om="$om" -v pm="$pm" \
    'BEGIN {printf "| generated, %d rows | %.0f | %.2f | %.2f | %.2f | %.1f | %.1f |\n",
            r, a/1048576, o, p, o/p, om/1024, pm/1024}'
echo "machine: load $(load) at end"
