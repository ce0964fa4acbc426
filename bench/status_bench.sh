#!/bin/bash
# dbvault-status on many site folders (SITES, default 1000), each with the
# records of an hourly site whose history is full (HISTORY lines, default
# 500, the most kept), without --remote: the table and --json, each against
# reading the same files with cat, in alternation under farm-bench (RUNS,
# default 5).  The target: well within a second for 1000 sites.
#   bench/status_bench.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
program=$build/bin/dbvault-status
sites=${SITES:-1000}
history=${HISTORY:-500}
runs=${RUNS:-5}
cmake --build "$build" --target dbvault-status >/dev/null
work=$(mktemp -d /tmp/dbvault-status-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$sites" "$history" <<'PY'
import json, os, sys, time
work, sites, history = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
now = int(time.time())
def stamp(t): return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
def rec(site, kind, ended, ok):
    return {"format": 1, "kind": kind, "program": "dbvault-run", "version": "0.1.0",
            "site": site, "started": stamp(ended - 95), "ended": stamp(ended),
            "duration_seconds": 95.0, "outcome": "success" if ok else "failure",
            "exit_code": 0 if ok else 4, "message": "" if ok else "Bağlantı kurulamadı",
            "archive": {"name": site + "_2027.zip", "bytes": 123456789, "sha256": "ab" * 32},
            "tables": 120, "rows": 4000000,
            "uploads": [{"target": "bulut", "ok": True, "message": ""}],
            "removed": [site + "_eski.zip"],
            "drill": {"ok": True, "exit_code": 0, "seconds": 40.0, "archive": site + "_2027.zip",
                      "message": ""} if kind == "drill" else None}
for i in range(sites):
    site = "site%04d" % i
    d = os.path.join(work, site)
    os.makedirs(d)
    lines = []
    for h in range(history):
        kind = "drill" if h % 24 == 0 else "backup"
        lines.append(json.dumps(rec(site, kind, now - (history - h) * 3600, h % 50 != 7),
                                ensure_ascii=False, separators=(",", ":")))
    with open(os.path.join(d, "dbvault-history.jsonl"), "w") as f:
        f.write("\n".join(lines) + "\n")
    for name, kind in (("backup", "backup"), ("drill", "drill")):
        text = json.dumps(rec(site, kind, now - 1800, True), ensure_ascii=False) + "\n"
        for which in ("last", "good"):
            with open(os.path.join(d, "dbvault-%s-%s.json" % (which, name)), "w") as f:
                f.write(text)
PY
echo "== $sites sites, $history history lines each: $(du -sh "$work" | cut -f1)"
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-- table (A) against cat of the same files (B)"
farm-bench -n "$runs" --timeout 600 --vs "sh -c 'cat $work/*/dbvault-* >/dev/null'" -- \
    sh -c "exec $program $work/*/ >/dev/null"
echo "-- --json (A) against cat of the same files (B)"
farm-bench -n "$runs" --timeout 600 --vs "sh -c 'cat $work/*/dbvault-* >/dev/null'" -- \
    sh -c "exec $program --json $work/*/ >/dev/null"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
