#!/bin/sh
# Builds the Debian packages with CPack into a scratch directory and checks them as a user gets
# them. The program's: its file name, its computed Depends (the C and C++ runtimes only: zstd is
# compiled in), its contents, and, unpacked into a scratch root, a working mapcomp and a
# readable manual page. The library's two: their names, Depends and contents, that they install
# into and purge from a scratch dpkg database cleanly, and that a C program built through
# pkg-config from what they installed compresses a map.
# Usage: check_deb.sh CPACK_CONFIG VERSION
set -eu
config=$1 version=$2

. "$(dirname "$0")/prologue.sh"
require_tools "apt-get install dpkg-dev file man-db" cpack dpkg dpkg-deb dpkg-shlibdeps file man

if ! cpack --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack failed"
    exit 1
fi
deb="$work/out/mapcomp_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
    echo "FAIL: no $(basename "$deb"); cpack made:"
    ls "$work/out"
    exit 1
fi
dpkg-deb -I "$deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = mapcomp ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)', not utils"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
names=$(echo "$depends" | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | grep .) ||
    fail "Depends is empty; it should be computed from the binary"
for name in $names; do
    case $name in
        libc6 | libstdc++6 | libgcc-s1) ;;
        *) fail "unexpected dependency $name in: $depends" ;;
    esac
done
echo "$names" | grep -qx libc6 || fail "libc6 missing from Depends: $depends"

# Contents.
dpkg-deb -c "$deb" | awk '{ print $NF }' >"$work/contents"
for path in ./usr/bin/mapcomp ./usr/share/man/man1/mapcomp.1.gz \
    ./usr/share/doc/mapcomp/README.md ./usr/share/doc/mapcomp/LICENSE \
    ./usr/share/doc/mapcomp/copyright; do
    grep -qxF "$path" "$work/contents" || fail "$path is not in the package"
done

root="$work/root"
dpkg -x "$deb" "$root"
tool="$root/usr/bin/mapcomp"
grep -q "zstd" "$root/usr/share/doc/mapcomp/copyright" ||
    fail "the copyright file does not mention the zstd compiled into the binary"

# A small standard-layout map: "daeh", cache version 609, its own size at 0x008, "toof" at
# 0x7FC, then a body that compresses well.
map="$work/level.map"
head -c 2048 /dev/zero >"$map"
printf 'daeh\141\002\000\000' | dd of="$map" conv=notrunc status=none
printf 'toof' | dd of="$map" bs=1 seek=2044 conv=notrunc status=none
i=0
while [ "$i" -lt 300 ]; do
    echo "row $i: sand sand rock water water sand"
    i=$((i + 1))
done >>"$map"
size=$(wc -c <"$map")
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $((size >> 8 & 255)) \
    $((size >> 16 & 255)) $((size >> 24 & 255)))" | dd of="$map" bs=1 seek=8 conv=notrunc status=none

# Runs the installed tool and checks its exit status, standard output and standard error.
expect() {
    want_status=$1 want_out=$2 want_err=$3
    shift 3
    status=0
    "$tool" "$@" >"$work/run.out" 2>"$work/run.err" || status=$?
    if [ "$status" != "$want_status" ] || [ "$(cat "$work/run.out")" != "$want_out" ] ||
        [ "$(cat "$work/run.err")" != "$want_err" ]; then
        fail "mapcomp $*: status $status, stdout '$(cat "$work/run.out")'," \
            "stderr '$(cat "$work/run.err")'"
    fi
}

# To a second file and back: the round trip restores the map byte for byte.
packed="$work/level.packed.map"
restored="$work/level.restored.map"
"$tool" compress "$map" "$packed" >/dev/null 2>&1 || true
[ -f "$packed" ] || fail "compress wrote no $packed"
packed_size=$(wc -c <"$packed" 2>/dev/null || echo 0)
[ "$packed_size" -gt 2048 ] && [ "$packed_size" -lt "$size" ] ||
    fail "compressed map is $packed_size bytes, from $size"
expect 0 "$map: Compressed $size bytes --> $packed_size bytes" "" compress "$map" "$packed"
expect 0 "$packed: Decompressed $packed_size bytes --> $size bytes" "" \
    decompress "$packed" "$restored"
cmp -s "$map" "$restored" || fail "the restored map differs from the original"

# In place, then again: the second run refuses and leaves the map as it was.
cp "$map" "$work/inplace.map"
expect 0 "$work/inplace.map: Compressed $size bytes --> $packed_size bytes" "" \
    compress "$work/inplace.map"
cmp -s "$packed" "$work/inplace.map" || fail "compressing in place differs from compressing to a file"
expect 1 "" "$work/inplace.map appears to be compressed" compress "$work/inplace.map"
cmp -s "$packed" "$work/inplace.map" || fail "a refused run changed the map"

# The manual page: readable with man -l, and found by name under the installed tree.
export LC_ALL=C.UTF-8 MANWIDTH=80
page="$root/usr/share/man/man1/mapcomp.1.gz"
man --warnings -l "$page" >"$work/man.out" 2>"$work/man.err" || fail "man -l exited with status $?"
[ -s "$work/man.err" ] && fail "man -l warned: $(cat "$work/man.err")"
grep -q "mapcomp - compress and decompress game map cache files" "$work/man.out" ||
    fail "man -l did not render the NAME line"
MANPATH="$root/usr/share/man" man mapcomp >"$work/man-by-name.out" 2>&1 ||
    fail "man mapcomp with MANPATH=$root/usr/share/man failed: $(cat "$work/man-by-name.out")"
cmp -s "$work/man.out" "$work/man-by-name.out" || fail "man mapcomp shows another page"

# The library, split as Debian splits one: the shared library alone in libmapcomp1, all that
# building against it needs in libmapcomp-dev.
arch=$(dpkg --print-architecture)
library="$work/out/libmapcomp1_${version}_$arch.deb"
development="$work/out/libmapcomp-dev_${version}_$arch.deb"
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $NF }' | LC_ALL=C sort | tr '\n' ' '; }
[ "$(contents "$library")" = "./usr/lib/libmapcomp.so.1 ./usr/share/doc/libmapcomp1/copyright " ] ||
    fail "libmapcomp1 holds: $(contents "$library")"
[ "$(contents "$development")" = "./usr/include/mapcomp.h ./usr/lib/cmake/mapcomp/mapcompConfig.cmake ./usr/lib/cmake/mapcomp/mapcompConfigVersion.cmake ./usr/lib/libmapcomp.a ./usr/lib/pkgconfig/mapcomp.pc ./usr/share/doc/libmapcomp-dev/copyright libmapcomp.so.1 " ] ||
    fail "libmapcomp-dev holds: $(contents "$development")"
library_depends=$(dpkg-deb -f "$library" Depends)
case $library_depends in
    "libc6 (>= "*")") ;;
    *) fail "libmapcomp1 should depend on libc6 alone, not: $library_depends" ;;
esac
[ "$(dpkg-deb -f "$development" Depends)" = "libmapcomp1 (= $version)" ] ||
    fail "libmapcomp-dev Depends: $(dpkg-deb -f "$development" Depends)"
dpkg-deb --ctrl-tarfile "$library" | tar -xOf - ./shlibs | grep -qx "libmapcomp 1 libmapcomp1 (= $version)" ||
    fail "libmapcomp1 has no shlibs line for libmapcomp.so.1"

# Installed and purged through dpkg, in a database of its own: every file goes, nothing stays.
# (The ldconfig of its scripts runs outside the scratch root, as dpkg cannot chroot there.)
db="$work/dpkg-root"
mkdir -p "$db/var/lib/dpkg/info" "$db/var/lib/dpkg/updates"
: >"$db/var/lib/dpkg/status"
dpkg_here() { dpkg "--root=$db" --force-script-chrootless --force-not-root "$@" >>"$work/dpkg.log" 2>&1; }
dpkg_here --force-depends -i "$library" "$development" || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
PKG_CONFIG_PATH="$db/usr/lib/pkgconfig" pkg-config --exists mapcomp || fail "pkg-config finds no mapcomp"
cat >"$work/use.c" <<'PROGRAM'
#include <mapcomp.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
    FILE* in = fopen(argv[1], "rb");
    static char map[1 << 20];
    size_t size = fread(map, 1, sizeof map, in);
    void* out;
    size_t out_size;
    int status = mapcomp_convert(MAPCOMP_COMPRESS, map, size, argv[1], &out, &out_size, NULL);
    printf("%s %s %zu\n", mapcomp_version(), mapcomp_status_name(status), out_size);
    mapcomp_free(out);
    return status == MAPCOMP_OK && argc == 2 ? 0 : 1;
}
PROGRAM
# shellcheck disable=SC2046 # pkg-config's words are meant to split
if cc -o "$work/use" "$work/use.c" $(PKG_CONFIG_PATH="$db/usr/lib/pkgconfig" pkg-config --cflags --libs mapcomp) \
    "-Wl,-rpath,$db/usr/lib" 2>"$work/cc.err"; then
    [ "$("$work/use" "$map")" = "$version ok $packed_size" ] ||
        fail "the program built against the packages said: $("$work/use" "$map" 2>&1)"
else
    fail "building against the packages failed: $(cat "$work/cc.err")"
fi
dpkg_here --purge libmapcomp-dev libmapcomp1 || fail "dpkg --purge failed: $(cat "$work/dpkg.log")"
left=$(cd "$db" && find . -path ./var -prune -o -print | grep -v '^\.$' || true)
[ -z "$left" ] || fail "purging left: $left"

[ "$failed" -eq 0 ] && echo "package: $(basename "$deb") checked; Depends: $depends;" \
    "libmapcomp1 and libmapcomp-dev checked; libmapcomp1 Depends: $library_depends"
exit "$failed"
