#!/bin/bash
# Drives the real dbvault window on the X display in $DISPLAY: starts a
# backup with Enter, takes two pictures of the window while the run goes
# (the second once something in the window moved), presses Esc ("DURDUR"),
# confirms with Alt+E ("Evet"), waits for the message that the backup was
# stopped, takes a picture of it, closes it with Enter and the window with
# Esc.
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
focus "$win"
idle=$(height_of "$win")
xdotool key Return
# The run shows its progress row: the window grows.  The first picture once
# the window's usual part (the height it had before) has finished drawing,
# the second once anything in the window changed after it.
wait_height_not "$win" "$idle" 30
settled_picture "$win" "$out/running1.png" 30 "$(width_of "$win")x$idle+0+0"
changed_picture "$win" "$out/running1.png" "$out/running2.png" 30

focus "$win"
xdotool key Escape
confirm=$(find_window dbvault 30)
focus "$confirm"
xdotool key alt+e
pressed=$(date +%s.%N)
box=$(find_window dbvault 60 "$confirm")
shown=$(date +%s.%N)
awk -v a="$pressed" -v b="$shown" 'BEGIN { printf "%.3f\n", b - a }' > "$out/stop-seconds"
settled_picture root "$out/stopped.png" 30
close_and_quit "$box" "$win"
