# Sourced by the package tests: $mirror, the host's Debian mirror (as its
# apt sources name it), for the fresh roots they make.
mirror=http://deb.debian.org/debian
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    found=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources | head -n 1)
    [ -n "$found" ] && mirror=$found
fi
