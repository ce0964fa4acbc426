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
focus "$win"
xdotool key Return
box=$(find_window dbvault 300)
if [ -n "$shot" ]; then settled_picture root "$shot" 30; fi
close_and_quit "$box" "$win"
