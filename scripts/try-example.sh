#!/bin/sh
# Builds mapcomp, makes a small standard-layout map, compresses it to a second file, restores
# that, and shows the round trip is byte-exact.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh --target mapcomp
tool="$PWD/build/mapcomp"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Header: "daeh", cache version 609, its size, a map name, zeros, "toof" at 0x7FC.
# Body: text that compresses well.
head -c 2048 /dev/zero >example.map
printf 'daeh\141\002\000\000' | dd of=example.map conv=notrunc status=none
printf 'example' | dd of=example.map bs=1 seek=32 conv=notrunc status=none
printf 'toof' | dd of=example.map bs=1 seek=2044 conv=notrunc status=none
i=0
while [ "$i" -lt 400 ]; do
    echo "tile $i: grass grass water grass stone stone grass tree tree water"
    i=$((i + 1))
done >>example.map
# uncompressed_size at 0x008: the whole file's size, little-endian.
size=$(wc -c <example.map)
le32=$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $((size >> 8 & 255)) \
    $((size >> 16 & 255)) $((size >> 24 & 255)))
printf "$le32" | dd of=example.map bs=1 seek=8 conv=notrunc status=none

echo
echo "== Round trip of a small example map"
echo "\$ mapcomp compress example.map example.compressed.map"
"$tool" compress example.map example.compressed.map
echo "\$ mapcomp decompress example.compressed.map example.restored.map"
"$tool" decompress example.compressed.map example.restored.map
# The restored header records the size; everything else must match the original exactly.
printf '\n%-26s %8s bytes\n' example.map "$(wc -c <example.map)"
printf '%-26s %8s bytes\n' example.compressed.map "$(wc -c <example.compressed.map)"
printf '%-26s %8s bytes\n' example.restored.map "$(wc -c <example.restored.map)"
if cmp -s example.map example.restored.map; then
    echo "Round trip is byte-exact."
else
    echo "Round trip differs:" >&2
    cmp example.map example.restored.map >&2 || true
    exit 1
fi
