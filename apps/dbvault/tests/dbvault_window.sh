# Sourced by the scripts that drive the real dbvault window under X: starts
# "$bin" in the current folder (killed when the script ends), finds its
# windows by title and waits for what they show.  Every wait is on a
# condition and gives up after its deadline.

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

viewable() {  # window id
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# Gives the window the keyboard and returns once the server reports it has it.
focus() {  # window id
    timeout 30 xdotool windowfocus --sync "$1" ||
        { echo "window $1 did not take the focus" >&2; return 1; }
}

wait_gone() {  # window id, seconds
    local end=$((SECONDS + $2))
    while viewable "$1"; do
        ((SECONDS < end)) || { echo "window $1 is still shown" >&2; return 1; }
        sleep 0.05
    done
}

height_of() {  # window id
    xwininfo -id "$1" | awk '/^ *Height:/ { print $2 }'
}

width_of() {  # window id
    xwininfo -id "$1" | awk '/^ *Width:/ { print $2 }'
}

wait_height_not() {  # window id, height, seconds
    local end=$((SECONDS + $3))
    while [ "$(height_of "$1")" = "$2" ]; do
        ((SECONDS < end)) || { echo "window $1 kept its height $2" >&2; return 1; }
        sleep 0.05
    done
}

# The number of pixels that differ between two pictures, within the region
# "WxH+X+Y" if one is given.
differing() {  # a.png b.png [region]
    local n
    n=$(compare -metric AE ${3:+-extract "$3"} "$1" "$2" null: 2>&1 >/dev/null || true)
    echo "${n%% *}"
}

# Takes pictures of a window ("root": the screen) until two in a row agree
# within the region (all of it when none is given): the picture once the
# window has finished drawing.  Leaves it in <out>.
settled_picture() {  # window, out.png, seconds, [region]
    local end=$((SECONDS + $3)) prev="$2.prev.png"
    import -window "$1" "$prev"
    while :; do
        import -window "$1" "$2"
        [ "$(differing "$prev" "$2" "${4:-}")" = 0 ] && break
        ((SECONDS < end)) || { echo "the picture of $1 did not settle" >&2; rm -f "$prev"; return 1; }
        mv "$2" "$prev"
    done
    rm -f "$prev"
}

# Takes pictures of a window until one differs from <reference>; leaves it
# in <out>.
changed_picture() {  # window, reference.png, out.png, seconds
    local end=$((SECONDS + $4))
    while :; do
        import -window "$1" "$3"
        [ "$(differing "$2" "$3")" != 0 ] && return 0
        ((SECONDS < end)) || { echo "nothing in $1 changed" >&2; return 1; }
    done
}

# Closes the message box $1 with Enter and the main window $2 with Esc, then
# ends the script with the program's exit status.
close_and_quit() {  # message box id, main window id
    focus "$1"
    xdotool key Return
    wait_gone "$1" 30
    # A key sent just as the window takes the focus can be lost on a busy
    # machine: Esc again while the program runs, for up to 30 seconds.
    local end=$((SECONDS + 30)) next=0
    while kill -0 $pid 2>/dev/null; do
        ((SECONDS < end)) || { echo "Esc did not close the window" >&2; exit 1; }
        if ((SECONDS >= next)); then
            focus "$2" && xdotool key Escape || true
            next=$((SECONDS + 5))
        fi
        sleep 0.05
    done
    local status=0
    wait $pid || status=$?
    trap - EXIT
    exit $status
}
