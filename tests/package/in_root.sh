#!/bin/bash
# The part of package_test.sh that runs in the fresh root ROOT (a customize
# hook of mmdebstrap, which has mounted /proc, /sys and /dev there).  Its
# files are in ROOT/tmp/pkgtest: dbvault.deb, env (the test servers), db.
set -euo pipefail
root=$1
t=$root/tmp/pkgtest
in_root() { chroot "$root" "$@"; }
fail() { echo "package_test (in the root): $*" >&2; exit 1; }
# shellcheck disable=SC1091
. "$t/env"
db=$(cat "$t/db")
site=test

echo "== install"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q=2 --no-install-recommends \
    /tmp/pkgtest/dbvault.deb >/dev/null
in_root dbvault-run --help | grep -q -- '--output-dir DIR' || fail "dbvault-run --help"
page=$(in_root man -w dbvault-run) || fail "man -w dbvault-run"
echo "manual page: $page"
in_root getent passwd dbvault >/dev/null || fail "no user dbvault"
units=$root/lib/systemd/system
out=$(systemd-analyze verify --man=no --root="$root" \
    "$units/dbvault-run@site.service" "$units/dbvault-run@site.timer" \
    "$units/dbvault-drill@site.service" "$units/dbvault-drill@site.timer" 2>&1) ||
    fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"

echo "== timer enabled offline, nothing enabled by the package"
wants=$root/etc/systemd/system/timers.target.wants
[ ! -e "$wants/dbvault-run@$site.timer" ] || fail "a timer is enabled by the package"
systemctl --root="$root" enable "dbvault-run@$site.timer" 2>/dev/null
[ -L "$wants/dbvault-run@$site.timer" ] || fail "systemctl --root enable made no link"

echo "== one backup as dbvault-run@$site.service makes it"
etc=$root/etc/dbvault/$site
state=$root/var/lib/dbvault/$site
install -d -m 700 "$etc" "$state"
printf '%s:%s\n%s\n%s\n' "$DBV_MYSQL_HOST" "$DBV_MYSQL_PORT" "$DBV_MYSQL_USER" \
    "$DBV_MYSQL_PASSWORD" >"$etc/ip.txt"
printf '%s\n' "$db" >"$etc/yedekleme.ini"
chmod 600 "$etc/ip.txt" "$etc/yedekleme.ini"
in_root chown -R dbvault:dbvault "/etc/dbvault/$site" "/var/lib/dbvault/$site"
# The unit's command line, working folder, user and umask.
exec_start=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/dbvault-run@.service")
exec_start=${exec_start//%i/$site}
before=$(ls -A "$etc"; ls -A "$root/usr/bin")
in_root setpriv --reuid=dbvault --regid=dbvault --init-groups \
    sh -c "umask 0077 && cd /etc/dbvault/$site && exec $exec_start" || fail "the backup failed"
after=$(ls -A "$etc"; ls -A "$root/usr/bin")
[ "$before" = "$after" ] || fail "the run wrote beside its settings or its executable"
archive=$(ls "$state"/"$db"-yedek-*.zip) || fail "no archive in /var/lib/dbvault/$site"
unzip -tq "$archive" >/dev/null || fail "unzip -t $archive"
unzip -p "$archive" | grep -q "INSERT INTO .*musteri" || fail "the archive holds no rows"
[ "$(stat -c %a "$archive")" = 600 ] || fail "archive mode $(stat -c %a "$archive")"

echo "== one drill as dbvault-drill@$site.service makes it, of the newest archive"
# An older archive that is not a ZIP: a drill that took it would fail.
older=$state/$db-yedek-2000-01-01-00.zip
echo "not an archive" >"$older"
in_root chown dbvault:dbvault "/var/lib/dbvault/$site/$(basename "$older")"
drill_start=$(sed -n 's/^ExecStart=//p' "$units/dbvault-drill@.service")
drill_start=${drill_start//%i/$site}
before=$(ls -A "$etc"; ls -A "$root/usr/bin")
drill_out=$(in_root setpriv --reuid=dbvault --regid=dbvault --init-groups \
    sh -c "umask 0077 && cd /etc/dbvault/$site && exec $drill_start" 2>&1) ||
    fail "the drill failed: $drill_out"
after=$(ls -A "$etc"; ls -A "$root/usr/bin")
[ "$before" = "$after" ] || fail "the drill wrote beside its settings or its executable"
echo "$drill_out" | grep -qF "/var/lib/dbvault/$site/$(basename "$archive")" ||
    fail "the drill did not take the newest archive: $drill_out"
rm "$older"
for f in dbvault-last-backup.json dbvault-good-backup.json dbvault-last-drill.json \
    dbvault-good-drill.json dbvault-history.jsonl; do
    [ -s "$state/$f" ] || fail "no record $f in /var/lib/dbvault/$site"
    owner=$(in_root stat -c %U "/var/lib/dbvault/$site/$f")
    [ "$owner" = dbvault ] || fail "record $f: owned by $owner"
done
grep -q '"kind": *"drill"' "$state/dbvault-last-drill.json" || fail "the drill's record: not a drill"
grep -q '"outcome": *"success"' "$state/dbvault-last-drill.json" ||
    fail "the drill's record: $(cat "$state/dbvault-last-drill.json")"
if in_root sh -c 'command -v dbvault-status' >/dev/null; then
    echo "== dbvault-status shows the site with its backup and its drill"
    status=0
    json=$(in_root dbvault-status --json) || status=$?
    [ "$status" -eq 0 ] || fail "dbvault-status exited $status: $json"
    echo "$json" | tr -d '\n' | grep -q "\"site\": *\"$db\"" || fail "dbvault-status: no $db: $json"
    for key in last_success last_drill; do
        echo "$json" | tr -d '\n' | grep -q "\"$key\": *{" || fail "dbvault-status: no $key: $json"
    done
    echo "$json" | tr -d '\n' | grep -q '"state": *"ok"' || fail "dbvault-status: not ok: $json"
fi

echo "== installed without --output-dir: the archive goes to the working folder"
install -d -m 700 "$root/tmp/site2"
cp -p "$etc/ip.txt" "$etc/yedekleme.ini" "$root/tmp/site2/"
in_root sh -c 'cd /tmp/site2 && dbvault-run --quiet' || fail "the run in /tmp/site2 failed"
ls "$root/tmp/site2/$db"-yedek-*.zip >/dev/null || fail "no archive in the working folder"
! ls "$root"/usr/bin/*.zip >/dev/null 2>&1 || fail "an archive was written into /usr/bin"

echo "== purge"
systemctl --root="$root" disable "dbvault-run@$site.timer" 2>/dev/null
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q=2 dbvault >/dev/null
! in_root dpkg-query -W -f='${Status}' dbvault 2>/dev/null | grep -q installed ||
    fail "dbvault still installed"
for f in usr/bin/dbvault-run lib/systemd/system/dbvault-run@.service \
    lib/systemd/system/dbvault-drill@.service lib/systemd/system/dbvault-drill@.timer \
    usr/share/man/man1/dbvault-run.1.gz usr/lib/sysusers.d/dbvault.conf; do
    [ ! -e "$root/$f" ] || fail "/$f left after purge"
done
