#!/bin/sh
# Compares the ABI of a built libmapcomp.so with the baseline of the first release of its soname
# (libmapcomp.so.<n>.abi here, written by abidw from the public header's types only). Functions
# may be added; anything else that abidiff sees change (a function removed or changed, a field
# moved, a type resized) fails, unless the library has a new soname: an incompatible interface
# is a new library, whose own first release then gets a baseline here.
#
# usage: check_abi.sh <libmapcomp.so.N> <folder of mapcomp.h> [baseline]
#        check_abi.sh --write <libmapcomp.so.N> <folder of mapcomp.h>   (a new baseline)
set -eu
if ! command -v abidw >/dev/null 2>&1 || ! command -v abidiff >/dev/null 2>&1; then
    echo "SKIP: abidw and abidiff are not installed (apt-get install abigail-tools)"
    exit 77
fi
write=no
if [ "$1" = --write ]; then
    write=yes
    shift
fi
library=$1 headers=$2
here=$(cd "$(dirname "$0")" && pwd)
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || { echo "FAIL: $library has no soname"; exit 1; }
baseline=${3:-$here/$soname.abi}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only what the header declares, and nothing that depends on where it was built.
abidw --headers-dir "$headers" --drop-private-types --no-corpus-path --no-comp-dir-path \
    --no-show-locs --exported-interfaces-only --out-file "$work/current.abi" "$library"
if [ "$write" = yes ]; then
    cp "$work/current.abi" "$baseline"
    echo "wrote $baseline"
    exit 0
fi
if [ ! -f "$baseline" ]; then
    # A new soname is a new library: nothing built against the old one will load it.
    echo "$soname is a new soname, with no baseline yet: its first release writes one" \
        "(check_abi.sh --write)"
    exit 0
fi
grep -q "mapcomp_convert" "$work/current.abi" || {
    echo "FAIL: abidw saw none of the interface in $library (built without debug information?)"
    exit 1
}

status=0
abidiff --no-added-syms "$baseline" "$work/current.abi" >"$work/report" 2>&1 || status=$?
# abidiff's status is a bit field: 1 error, 2 usage error, 4 a change, 8 an incompatible change.
if [ $((status & 3)) -ne 0 ]; then
    cat "$work/report"
    echo "FAIL: abidiff could not compare (status $status)"
    exit 1
fi
if [ $((status & 12)) -ne 0 ]; then
    cat "$work/report"
    echo "FAIL: the interface of $soname changed incompatibly since its first release;" \
        "keep it, or raise the soname (MAPCOMP_SOVERSION in cmake/Library.cmake)"
    exit 1
fi
echo "the ABI of $soname is compatible with its first release ($(basename "$baseline"))"
