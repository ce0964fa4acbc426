#!/bin/bash
# Drives the real dbvault window on the X display in $DISPLAY the way a user
# does: waits for the window, presses Enter ("YEDEK AL" is the default
# button), waits for the report, optionally takes a screenshot, closes the
# report with Enter and the window with Esc.
# Usage: press_backup.sh <dbvault binary> <working folder> [screenshot.png]
set -euo pipefail
bin=$1
work=$2
shot=${3:-}
cd "$work"

"$bin" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

find_window() {  # title, seconds
    local end=$((SECONDS + $2)) id
    while ((SECONDS < end)); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        kill -0 $pid 2>/dev/null || { echo "dbvault ended early" >&2; return 1; }
        sleep 0.2
    done
    echo "no window named $1" >&2
    return 1
}

win=$(find_window Yedekleme 60)
sleep 0.5
xdotool windowfocus --sync "$win"
xdotool key Return
box=$(find_window dbvault 300)
sleep 0.5
if [ -n "$shot" ]; then import -window root "$shot"; fi
xdotool windowfocus --sync "$box"
xdotool key Return
sleep 0.5
xdotool windowfocus --sync "$win"
xdotool key Escape
status=0
wait $pid || status=$?
trap - EXIT
exit $status
