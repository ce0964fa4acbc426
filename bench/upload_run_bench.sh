#!/bin/bash
# What encrypting the uploaded copy costs a whole run: dbvault-run with the
# cloud upload to the loopback FTP server (pyftpdlib, clear text), once with
# bulut.ini as it is and once with encrypt_to (the copy sent as .zip.age,
# encrypted while it is read), on a generated database.  The two run in
# alternation; the script prints the median wall time of each, the ratio, the
# peak resident memory, and checks the server's last copies: the plain one is
# the archive, the other is ciphertext that `age -d` opens to the archive.
#
# Usage: bench/upload_run_bench.sh [runs] [rows]     (default: 5 runs, 1000000 rows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
rows=${2:-1000000}
build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j"$(nproc)" --target dbvault-run >/dev/null
command -v age-keygen >/dev/null || { echo "age is not installed (scripts/install-deps)" >&2; exit 1; }

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-upload-bench

db=bench_upload
generated "$db" "$rows"
sql "$db" -e "UPDATE ayarlar SET bulutyedekleme = 1, levhano = 'bench'"
# The operator makes the site's folder on the cloud server.
mkdir -p "$DBV_FTP_ROOT/dbler/bench"
age-keygen -o "$work/operator.key" 2>"$work/keygen.txt"
recipient=$(sed -n 's/^Public key: //p' "$work/keygen.txt")

site() {  # folder [extra bulut.ini line]
    mkdir -p "$1"
    cp "$build/bin/dbvault-run" "$1/"
    printf '%s:%s\r\n%s\r\n%s\r\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
        "$DBV_MYSQL_PASSWORD" >"$1/ip.txt"
    printf '%s\r\n' "$db" >"$1/yedekleme.ini"
    printf '[bulut]\nhost=127.0.0.1:%s\nuser=%s\npassword=%s\ntls=no\nhttp_port=%s\n%s\n' \
        "$DBV_FTP_PORT" "$DBV_FTP_USER" "$DBV_FTP_PASSWORD" "$DBV_HTTP_PORT" "${2:-}" >"$1/bulut.ini"
    chmod 600 "$1/ip.txt" "$1/bulut.ini"
}
site "$work/plain"
site "$work/sealed" "encrypt_to=$recipient"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
pt=() et=()
pm=0 em=0
for ((i = 0; i < runs; i++)); do
    read -r t m < <(cd "$work/plain" && measure ./dbvault-run --quiet)
    pt+=("$t"); ((m > pm)) && pm=$m
    read -r t m < <(cd "$work/sealed" && measure ./dbvault-run --quiet)
    et+=("$t"); ((m > em)) && em=$m
done
archive=$(ls "$work"/sealed/*.zip)
copy=$DBV_FTP_ROOT/dbler/bench/$(basename "$archive").age
age -d -i "$work/operator.key" "$copy" | cmp - "$archive"
plain=$(ls "$work"/plain/*.zip)
cmp "$DBV_FTP_ROOT/dbler/bench/$(basename "$plain")" "$plain"
mp=$(printf '%s\n' "${pt[@]}" | median)
me=$(printf '%s\n' "${et[@]}" | median)
printf '| rows | archive MB | run with upload s | with encrypt_to s | encrypted/plain | peak MiB plain | peak MiB encrypted |\n|---|---|---|---|---|---|---|\n'
awk -v r="$rows" -v a="$(stat -c %s "$archive")" -v p="$mp" -v e="$me" -v pm="$pm" -v em="$em" \
    'BEGIN {printf "| %d | %.0f | %.2f | %.2f | %.3f | %.1f | %.1f |\n", r, a/1048576, p, e, e/p, pm/1024, em/1024}'
echo "the server holds both copies: the plain one as written, the other ciphertext that age -d opens"
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at end"
