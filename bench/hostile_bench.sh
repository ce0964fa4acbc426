#!/bin/bash
# What a hostile archive costs a restore: time and peak memory of
# `dbvault-restore ARCHIVE --database NEW` on archives made to exhaust it,
# each at two sizes, so that the time can be seen to grow with the bytes
# read and the memory not at all:
#   bomb       a member of NUL bytes (a thousand times smaller packed)
#   blanks     blanks on one line, no statement
#   statement  one INSERT whose string runs on for the whole member
#   headers    comment lines in a member whose headers give 1000 bytes
# The restore must refuse (or, for blanks, restore nothing) within 64 MB.
#
# Usage: bench/hostile_bench.sh [sizes in MiB...]   (default: 256 1024)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(256 1024)

build=${BENCH_BUILD_DIR:-build}
cmake --build "$build" -j"$(nproc)" --target dbvault-restore >/dev/null
restore=$root/$build/bin/dbvault-restore

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
bench_services dbv-hostile-bench
export MYSQL_PWD=$DBV_MYSQL_PASSWORD

make_archive() {  # kind MiB path
    python3 - "$@" <<'EOF'
import struct, sys, zipfile
kind, mib, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
mb = 1 << 20
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open('site.sql', 'w', force_zip64=mib >= 2048 and kind != 'headers') as out:
        if kind == 'statement':
            out.write(b"CREATE TABLE t (a LONGTEXT);\nINSERT INTO t VALUES ('")
        # headers: comment lines, so that only the size the headers give ends it
        fill = {'bomb': b'\0' * mb, 'blanks': b' ' * mb, 'statement': b'x' * mb,
                'headers': (b'-- ' + b'.' * 1020 + b'\n') * (mb // 1024)}[kind]
        for _ in range(mib):
            out.write(fill)
        out.write(b"');\n" if kind == 'statement' else b"\n")
if kind == 'headers':
    # Both headers say 1000 bytes (the 32-bit fields: sizes below 2 GiB).
    b = bytearray(open(path, 'rb').read())
    struct.pack_into('<I', b, 22, 1000)
    c = b.rfind(b'PK\x01\x02')
    struct.pack_into('<I', b, c + 24, 1000)
    open(path, 'wb').write(b)
EOF
}

printf '%-10s %8s %10s %8s %12s %6s\n' case MiB packed_MB seconds peak_MB exit
for kind in bomb blanks statement headers; do
    for mib in "${sizes[@]}"; do
        archive=$work/$kind-$mib.zip
        make_archive "$kind" "$mib" "$archive"
        status=0
        /usr/bin/time -v -o "$work/time.txt" "$restore" "$archive" --database "h_${kind}_$mib" -q \
            --host "$DBV_MYSQL_HOST" --port "$DBV_MYSQL_PORT" --user "$DBV_MYSQL_USER" \
            >/dev/null 2>"$work/err.txt" || status=$?
        read -r seconds peak < <(awk -F': ' '
            /Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]}
            /Maximum resident set size/ {m=$2}
            END {printf "%.2f %d\n", s, m}' "$work/time.txt")
        printf '%-10s %8d %10.1f %8.2f %12.1f %6d\n' "$kind" "$mib" \
            "$(calc "$(stat -c %s "$archive")" / 1048576)" "$seconds" "$(calc "$peak" / 1024)" "$status"
        { grep -v '^$' "$work/err.txt" || true; } | tail -1 | cut -c1-160 | sed 's/^/    /'
        rm -f "$archive"
    done
done
