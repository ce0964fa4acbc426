#!/bin/bash
# Builds the Debian package the way a clean build machine does: in a fresh
# Debian 12 root (mmdebstrap's buildd variant: the essential packages, apt
# and build-essential, from the host's Debian mirror) that gets only what
# `apt-get build-dep` installs from debian/control, then
# `dpkg-buildpackage -b -us -uc`.  The .deb lands in build/package/root/ (or
# the folder given with --out), with the build's log beside it.
#   tests/package/build_in_root.sh [--out DIR]
# Prints the path of the .deb on its last line.  Needs root (the root is
# made and entered with chroot) and removes it afterwards.  Downloaded
# packages are kept in build/package/apt-cache for the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build/package/root
while [ $# -gt 0 ]; do
    case $1 in
        --out) out=$(realpath -m "$2"); shift 2 ;;
        *) echo "usage: tests/package/build_in_root.sh [--out DIR]" >&2; exit 2 ;;
    esac
done
cache=$repo/build/package/apt-cache
mkdir -p "$out" "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same files scripts/package builds from.
src=$("$repo/scripts/package" --tree-only --out "$work" | tail -n 1)
name=$(basename "$src")
log=$out/build.log
rm -f "$out"/dbvault_*.deb "$log"

# shellcheck source=tests/package/mirror.sh
source "$here/mirror.sh"

# In the root: the Build-Depends and nothing else ("deps"; the downloaded
# packages are kept before the build, which may fail), checked with
# dpkg-checkbuilddeps, then the build on every core ("build").
cat >"$work/build.sh" <<EOF
set -eu
export DEBIAN_FRONTEND=noninteractive
cd /tmp/build/$name
echo "== \$1, \$(date -u +%T)"
case \$1 in
    deps) apt-get build-dep -y -q=2 . ;;
    build) dpkg-checkbuilddeps && dpkg-buildpackage -b -us -uc -j\$(nproc) ;;
esac
EOF

start=$(date +%s)
# The target /dev/null: mmdebstrap makes the root in a temporary folder and
# removes it when it is done, also when a hook fails.
if ! mmdebstrap --quiet --mode=root --variant=buildd --skip=essential/unlink \
    --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
    --setup-hook="sync-in $cache /var/cache/apt/archives/" \
    --customize-hook="mkdir -p \"\$1\"/tmp/build/$name" \
    --customize-hook="sync-in $src /tmp/build/$name" \
    --customize-hook="copy-in $work/build.sh /tmp/build" \
    --customize-hook="chroot \"\$1\" sh /tmp/build/build.sh deps >\"$log\" 2>&1" \
    --customize-hook="sync-out /var/cache/apt/archives $cache" \
    --customize-hook="chroot \"\$1\" sh /tmp/build/build.sh build >>\"$log\" 2>&1" \
    --customize-hook="cp \"\$1\"/tmp/build/dbvault_*.deb \"$out\"/" \
    bookworm /dev/null "deb $mirror bookworm main" >&2; then
    [ -s "$log" ] && tail -n 40 "$log" >&2
    echo "build_in_root: the build failed (whole log: $log)" >&2
    exit 1
fi
echo "build_in_root: built in a fresh root in $(($(date +%s) - start)) s" >&2
ls "$out"/dbvault_*.deb
