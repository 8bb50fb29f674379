#!/bin/sh
# Installs the Debian packages that building and testing mapcomp needs, skipping any already
# there. Run as root, or as a user who may use sudo.
set -eu

packages="cmake g++ make pkg-config libgtest-dev xz-utils strace ca-certificates man-db dpkg-dev file"
[ "$#" -gt 0 ] && packages="$packages $*"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "These packages are missing:$missing" >&2
    echo "Install them as root (apt-get install$missing) and run this again." >&2
    exit 1
fi
# apt's own lines (-q drops only its progress bars) show that a long install is moving.
echo "Installing packages:$missing"
$as_root apt-get -q update
# shellcheck disable=SC2086 # the list is meant to split into words
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
echo "Packages installed."
