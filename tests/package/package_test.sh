#!/bin/bash
# Checks the Debian package: lintian, the desktop entry, the AppStream data
# and the systemd units of the .deb, then installs it into a fresh Debian 12
# root (mmdebstrap, from the host's Debian mirror), and there: runs
# dbvault-run --help, finds its manual page, enables a site's timer offline,
# makes one backup of the test server the way dbvault-run@.service makes it
# and one drill of it the way dbvault-drill@.service makes it, and purges
# the package.
#   tests/package/package_test.sh DEB SERVICES_ENV
# Needs root (the root is made and entered with chroot).  Downloaded
# packages are kept in build/package/apt-cache for the next run.
set -euo pipefail
deb=$(realpath "$1")
env_file=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=$repo/build/package/apt-cache
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

echo "== lintian"
allow_root=()
[ "$(id -u)" -eq 0 ] && allow_root=(--allow-root)
out=$(lintian "${allow_root[@]}" --fail-on error,warning "$deb" 2>&1) || fail "lintian: $out"
[ -z "$out" ] || fail "lintian: $out"

echo "== desktop entry, AppStream data, units"
dpkg-deb -x "$deb" "$work/tree"
desktop-file-validate "$work"/tree/usr/share/applications/*.desktop
out=$(appstreamcli validate --no-net "$work"/tree/usr/share/metainfo/*.metainfo.xml 2>&1) ||
    fail "appstreamcli: $out"
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$work"/tree/usr/share/metainfo/*.metainfo.xml)
[ -f "$work/tree/usr/share/applications/$id.desktop" ] || fail "no desktop file for id $id"
units=$work/tree/lib/systemd/system
# (systemd-analyze verify needs the units' whole system: in_root.sh.)
for unit in dbvault-run@.service dbvault-drill@.service; do
    out=$(systemd-analyze security --offline=true --threshold=30 "$units/$unit" 2>&1) ||
        fail "systemd-analyze security $unit: $(echo "$out" | tail -n 3)"
    echo "$unit: $(echo "$out" | tail -n 1)"
done

echo "== the site's database on the test server"
# shellcheck disable=SC1090
. "$env_file"
db=pkgtest_$$
mysql=(mariadb -h "$DBV_MYSQL_HOST" -P "$DBV_MYSQL_PORT" -u "$DBV_MYSQL_USER")
MYSQL_PWD=$DBV_MYSQL_PASSWORD "${mysql[@]}" -e "
    DROP DATABASE IF EXISTS $db; CREATE DATABASE $db; USE $db;
    CREATE TABLE musteri (id INT PRIMARY KEY, ad VARCHAR(40)) CHARSET utf8mb4;
    INSERT INTO musteri VALUES (1, 'Şükrü'), (2, 'Ayşe');
    CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));
    INSERT INTO ayarlar VALUES (0, '34');"
trap 'MYSQL_PWD=$DBV_MYSQL_PASSWORD "${mysql[@]}" -e "DROP DATABASE IF EXISTS $db" || true; rm -rf "$work"' EXIT

echo "== fresh Debian 12 root with the package"
# shellcheck source=tests/package/mirror.sh
source "$here/mirror.sh"
mkdir -p "$cache"
cp "$deb" "$work/dbvault.deb"
cp "$env_file" "$work/env"
printf '%s\n' "$db" >"$work/db"
mmdebstrap --quiet --mode=root --variant=apt --skip=essential/unlink \
    --include=man-db,ca-certificates \
    --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
    --setup-hook="sync-in $cache /var/cache/apt/archives/" \
    --customize-hook='mkdir -p "$1"/tmp/pkgtest' \
    --customize-hook="sync-in $work /tmp/pkgtest" \
    --customize-hook="$here/in_root.sh \"\$1\"" \
    --customize-hook="sync-out /var/cache/apt/archives $cache" \
    bookworm /dev/null "deb $mirror bookworm main"
echo "package_test: passed"
