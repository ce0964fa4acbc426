#!/bin/bash
# Drives the real dbvault window on the X display in $DISPLAY: starts a
# backup with Enter, takes two pictures of the window a second apart while
# the run goes, presses Esc ("DURDUR"), confirms with Alt+E ("Evet"), waits
# for the message that the backup was stopped, takes a picture of it, closes
# it with Enter and the window with Esc.
# Writes into <out folder>: running1.png, running2.png, stopped.png, and
# stop-seconds (from the confirmation to the message).
# Usage: press_stop.sh <dbvault binary> <working folder> <out folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
work=$2
out=$3
cd "$work"

. "$here/dbvault_window.sh"

win=$(find_window Yedekleme 60)
sleep 0.5
xdotool windowfocus --sync "$win"
xdotool key Return
sleep 1
import -window "$win" "$out/running1.png"
sleep 1
import -window "$win" "$out/running2.png"

xdotool windowfocus --sync "$win"
xdotool key Escape
confirm=$(find_window dbvault 30)
sleep 0.3
xdotool windowfocus --sync "$confirm"
xdotool key alt+e
pressed=$(date +%s.%N)
box=$(find_window dbvault 60 "$confirm")
shown=$(date +%s.%N)
awk -v a="$pressed" -v b="$shown" 'BEGIN { printf "%.3f\n", b - a }' > "$out/stop-seconds"
sleep 0.3
import -window root "$out/stopped.png"
close_and_quit "$box" "$win"
