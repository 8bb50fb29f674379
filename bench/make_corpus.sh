#!/bin/bash
# Makes the benchmark's maps in a directory of their own (never in the repository):
#   freedoom1.map, freedoom2.map  real game data: the .wad files of Debian's freedoom package
#                                 (downloaded and unpacked here, not installed) behind a header
#   synthetic-<N>MiB.map          deterministic synthetic maps of N MiB, for each size asked for
#   limit-2GiB.map                2147483647 bytes, the largest map accepted: an all-zero body,
#                                 kept as a sparse file
# Maps already there with the right size are kept: the synthetic ones are the same every time.
#
# usage: bench/make_corpus.sh --tools DIR --corpus DIR [--sizes "1 16 64 256"] [--no-freedoom]
#                             [--no-limit]
#   --tools   the directory holding the built make_synthetic_map (the build tree's bench/)
set -euo pipefail

tools=""
corpus=""
sizes="1 16 64 256"
freedoom=1
limit=1
while [ "$#" -gt 0 ]; do
    case "$1" in
        --tools) tools="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --sizes) sizes="$2"; shift 2 ;;
        --no-freedoom) freedoom=0; shift ;;
        --no-limit) limit=0; shift ;;
        *) echo "make_corpus.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$tools" ] || [ -z "$corpus" ]; then
    echo "usage: make_corpus.sh --tools DIR --corpus DIR [--sizes LIST] [--no-freedoom] [--no-limit]" >&2
    exit 2
fi
make_map="$tools/make_synthetic_map"
[ -x "$make_map" ] || { echo "make_corpus.sh: $make_map is not built" >&2; exit 1; }
mkdir -p "$corpus"

has_size() {
    [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$2" ]
}

make_freedoom_maps() {
    if has_size "$corpus/freedoom1.map" "$(cat "$corpus/.freedoom1.size" 2>/dev/null || echo -)" &&
       has_size "$corpus/freedoom2.map" "$(cat "$corpus/.freedoom2.size" 2>/dev/null || echo -)"; then
        return
    fi
    unpack="$(mktemp -d)"
    trap 'rm -rf "$unpack"' EXIT
    # apt fetches as its own unprivileged user when it can, and warns when it cannot.
    if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$unpack"
    fi
    if ! (cd "$unpack" && apt-get download -q freedoom >/dev/null); then
        apt-get update -qq
        (cd "$unpack" && apt-get download -q freedoom >/dev/null)
    fi
    dpkg -x "$unpack"/freedoom_*.deb "$unpack/root"
    for n in 1 2; do
        local wad="$unpack/root/usr/share/games/doom/freedoom$n.wad"
        "$make_map" wrap "$corpus/freedoom$n.map" "$wad"
        stat -c %s "$corpus/freedoom$n.map" > "$corpus/.freedoom$n.size"
    done
    dpkg-deb -f "$unpack"/freedoom_*.deb Version > "$corpus/.freedoom.version"
    rm -rf "$unpack"
}

if [ "$freedoom" = 1 ]; then
    make_freedoom_maps
fi
for mib in $sizes; do
    bytes=$((mib * 1024 * 1024))
    map="$corpus/synthetic-${mib}MiB.map"
    has_size "$map" "$bytes" || "$make_map" synthetic "$map" "$bytes"
done
if [ "$limit" = 1 ]; then
    has_size "$corpus/limit-2GiB.map" 2147483647 ||
        "$make_map" zeros "$corpus/limit-2GiB.map" 2147483647
fi
ls -l "$corpus"
