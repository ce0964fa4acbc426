#!/bin/bash
# Drives the real dbvault window on the X display in $DISPLAY the way a user
# does: waits for the window, presses Enter ("YEDEK AL" is the default
# button), waits for the report, optionally takes a screenshot, closes the
# report with Enter and the window with Esc.
# Usage: press_backup.sh <dbvault binary> <working folder> [screenshot.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
work=$2
shot=${3:-}
cd "$work"

. "$here/dbvault_window.sh"

win=$(find_window Yedekleme 60)
sleep 0.5
xdotool windowfocus --sync "$win"
xdotool key Return
box=$(find_window dbvault 300)
sleep 0.5
if [ -n "$shot" ]; then import -window root "$shot"; fi
close_and_quit "$box" "$win"
