# Sourced by the scripts that drive the real dbvault window under X: starts
# "$bin" in the current folder (killed when the script ends) and finds its
# windows by title.

"$bin" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

find_window() {  # title, seconds, [window id to skip]
    local end=$((SECONDS + $2)) id
    while ((SECONDS < end)); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${3:-none}" |
            head -1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        kill -0 $pid 2>/dev/null || { echo "dbvault ended early" >&2; return 1; }
        sleep 0.05
    done
    echo "no window named $1" >&2
    return 1
}

# Closes the message box $1 with Enter and the main window $2 with Esc, then
# ends the script with the program's exit status.
close_and_quit() {  # message box id, main window id
    xdotool windowfocus --sync "$1"
    xdotool key Return
    sleep 0.5
    xdotool windowfocus --sync "$2"
    xdotool key Escape
    local status=0
    wait $pid || status=$?
    trap - EXIT
    exit $status
}
