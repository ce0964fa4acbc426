#!/bin/bash
# Runs a command on an X display of its own (Xvfb, 1024x768, 24 bits) and
# ends the display with it.  Xvfb chooses a free display number itself and
# writes it to a pipe once it accepts clients (-displayfd), so two of these
# started at the same time never share a display and the command never
# starts before its display is ready.
# Usage: own_display.sh <command> [argument...]
set -euo pipefail
log=$(mktemp)
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>"$log"; }
xvfb=$XVFB_PID
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -f "$log"' EXIT
display=
if ! read -r -t 30 -u "${XVFB[0]}" display || [ -z "$display" ]; then
    echo "own_display: Xvfb gave no display" >&2
    cat "$log" >&2
    exit 1
fi
status=0
DISPLAY=:$display "$@" || status=$?
exit $status
