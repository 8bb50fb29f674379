#!/bin/sh
# Checks a release folder as scripts/release.sh leaves it, as a user would get it:
#   - it holds exactly the release's files (dist_files), and each matches SHA256SUMS;
#   - each Linux archive holds its files (tarball_files), a mapcomp with no dynamic section, and
#     a libmapcomp.so.1 that exports only mapcomp_* and needs only the C library;
#   - the x86-64 one round-trips a map in an empty root (no C library, no /etc, /proc or /dev),
#     the aarch64 one under qemu-aarch64 with no target libraries at all;
#   - the .debs have their architecture and the page, the arm64 one depends on libc6 alone, at
#     least at every GLIBC_ version its program needs, and round-trips a map under
#     qemu-aarch64 with Debian's arm64 libraries; the rule that made that Depends gives, for the
#     amd64 program, the libc6 version dpkg-shlibdeps gave;
#   - the library's .debs for both architectures: libmapcomp1 depends on libc6 alone, at least at
#     every GLIBC_ version its library needs, libmapcomp-dev on that libmapcomp1;
#   - the Windows zip holds its files (windows_files) and the same page; the development zip its
#     files (windows_dev_files), the DLL exporting only mapcomp_* and needing only Windows' own
#     DLLs;
#   - the page carries no test hook.
# What each holds comes from RELEASE_ENV, the release.env CMake wrote in the release's amd64 tree
# (cmake/ShippedFiles.cmake), so a file shipped more is checked without an edit here.
# Usage: check_dist.sh DIST RELEASE_ENV   (as root, for chroot; needs qemu-user, binutils,
# dpkg-dev, g++-aarch64-linux-gnu's sysroot and msitools)
set -eu
dist=$(cd "$1" && pwd)
fact() { sed -n "s/^$1=//p" "$2"; }
version=$(fact version "$2")
dist_files=$(fact dist_files "$2")
tarball_files=$(fact tarball_files "$2")
windows_files=$(fact windows_files "$2")
windows_dev_files=$(fact windows_dev_files "$2")
zip=$(fact zip "$2")
dev_zip=$(fact dev_zip "$2")
msi=$(fact msi "$2")
[ -n "$version" ] && [ -n "$dist_files" ] || { echo "FAIL: $2 names no release" >&2; exit 1; }
# A list of names as `ls | sort` shows it, one line.
sorted() { printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' '; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== the files and SHA256SUMS"
# A Linux wheel's name has a * where its tag names the glibc its library needs, whichever that is.
# shellcheck disable=SC2086 # lists of names without spaces
expected=$(set -f && sorted SHA256SUMS $dist_files)
actual=$(cd "$dist" && ls | sed 's/-manylinux_[0-9]*_[0-9]*_/-manylinux_*_/' | LC_ALL=C sort |
    tr '\n' ' ')
[ "$actual" = "$expected" ] || fail "dist/ holds: $actual; expected: $expected"
(cd "$dist" && sha256sum -c --strict SHA256SUMS)

echo "== the page ships no test hook"
# Tests reach the page only through a browser's own means (tests/web/harness.py): the shipped page
# patches no built-in, and reads its worker's source once, so nothing can swap another one in.
page="$dist/mapcomp.html"
patch='prototype\.[A-Za-z_$]*[[:space:]]*=[^=]'
if grep -q "$patch" "$page"; then
    fail "mapcomp.html assigns to a prototype: $(grep -o ".\{0,60\}$patch.\{0,40\}" "$page")"
fi
reads=$(grep -o '\$("mapcomp-worker")' "$page" | wc -l)
[ "$reads" = 1 ] || fail "mapcomp.html reads its worker's source $reads times"

# A standard-layout map: "daeh", version 609, its size at 0x008, "toof" at 0x7FC, a body.
make_map() {
    head -c 2048 /dev/zero >"$1"
    printf 'daeh\141\002\000\000' | dd of="$1" conv=notrunc status=none
    printf 'toof' | dd of="$1" bs=1 seek=2044 conv=notrunc status=none
    seq 1 30000 >>"$1"
    size=$(wc -c <"$1")
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $((size >> 8 & 255)) \
        $((size >> 16 & 255)) $((size >> 24 & 255)))" |
        dd of="$1" bs=1 seek=8 conv=notrunc status=none
}
make_map "$work/level.map"

# round_trip <dir> <command...>: compresses <dir>/level.map and restores it with the command,
# run in <dir> (chroot starts in the new root's /, so the names are the same there).
round_trip() {
    dir=$1
    shift
    (cd "$dir" && "$@" compress level.map packed.map && "$@" decompress packed.map restored.map)
    cmp "$dir/level.map" "$dir/restored.map" || fail "the round trip with $* changed the map"
    cmp -s "$dir/level.map" "$dir/packed.map" && fail "$* compress wrote the map unchanged"
    return 0
}

# check_library <libmapcomp.so.1>: its soname, only mapcomp_* exported, only the C library needed.
check_library() {
    readelf -d "$1" | grep -q 'SONAME.*\[libmapcomp.so.1\]' || fail "$1 has no soname libmapcomp.so.1"
    others=$(nm -D --defined-only "$1" | awk '{ print $3 }' | grep -v -e '^mapcomp_' -e '^MAPCOMP_1$' || true)
    [ -z "$others" ] || fail "$1 exports more than mapcomp_*: $others"
    for needed in $(readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
        case $needed in
            libc.so.6 | ld-linux-x86-64.so.2 | ld-linux-aarch64.so.1) ;;
            *) fail "$1 needs $needed" ;;
        esac
    done
}

for processor in x86_64 aarch64; do
    name=mapcomp-$version-linux-$processor
    echo "== $name.tar.gz"
    mkdir "$work/$processor"
    tar -xzf "$dist/$name.tar.gz" -C "$work/$processor"
    listing=$(cd "$work/$processor" && find . | LC_ALL=C sort | tr '\n' ' ')
    # shellcheck disable=SC2086
    expected=$(sorted . "./$name" $(printf "./$name/%s " $tarball_files))
    [ "$listing" = "$expected" ] || fail "$name.tar.gz holds: $listing; expected: $expected"
    check_library "$work/$processor/$name/libmapcomp.so.1"
    program="$work/$processor/$name/mapcomp"
    readelf -d "$program" | grep -q "There is no dynamic section" ||
        fail "$name/mapcomp has a dynamic section: $(readelf -d "$program" | head -5)"
    cmp "$work/$processor/$name/mapcomp.html" "$dist/mapcomp.html"
    grep -q zstd "$work/$processor/$name/LICENSE" || fail "$name/LICENSE lacks zstd's licence"
done

echo "== the static x86-64 program in an empty root"
root="$work/root"
mkdir "$root"
cp "$work/x86_64/mapcomp-$version-linux-x86_64/mapcomp" "$work/level.map" "$root/"
round_trip "$root" chroot "$root" /mapcomp
ls -A "$root"

echo "== the static aarch64 program under qemu-aarch64, with no libraries of its own"
mkdir "$work/aarch64-run"
cp "$work/level.map" "$work/aarch64-run/"
round_trip "$work/aarch64-run" qemu-aarch64 "$work/aarch64/mapcomp-$version-linux-aarch64/mapcomp"

for arch in amd64 arm64; do
    deb="$dist/mapcomp_${version}_$arch.deb"
    echo "== $(basename "$deb")"
    dpkg-deb -I "$deb"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
        fail "$(basename "$deb") has Architecture $(dpkg-deb -f "$deb" Architecture)"
    mkdir "$work/$arch-deb"
    dpkg-deb -x "$deb" "$work/$arch-deb"
    cmp "$work/$arch-deb/usr/share/mapcomp/mapcomp.html" "$dist/mapcomp.html"
done

# The newest GLIBC_ version a program asks of libc6's libraries.
newest_glibc() {
    readelf -V "$1" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -n 1
}

echo "== arm64: what the program needs, and what the package depends on"
program="$work/arm64-deb/usr/bin/mapcomp"
file "$program" | grep -q "ARM aarch64" || fail "$(file "$program")"
depends=$(dpkg-deb -f "$dist/mapcomp_${version}_arm64.deb" Depends)
needs=$(newest_glibc "$program")
[ "$depends" = "libc6 (>= $needs)" ] ||
    fail "arm64 Depends is '$depends'; the program needs GLIBC_$needs"
for library in $(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    case $library in
        libc.so.6 | libm.so.6 | ld-linux-aarch64.so.1) ;;
        *) fail "the arm64 program needs $library, which libc6 does not hold" ;;
    esac
done
mkdir "$work/arm64-run"
cp "$work/level.map" "$work/arm64-run/"
round_trip "$work/arm64-run" qemu-aarch64 -L /usr/aarch64-linux-gnu "$program"
# The same rule on the amd64 program gives what Debian's own dpkg-shlibdeps put there.
amd64_libc=$(dpkg-deb -f "$dist/mapcomp_${version}_amd64.deb" Depends |
    sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
[ "$amd64_libc" = "$(newest_glibc "$work/amd64-deb/usr/bin/mapcomp")" ] ||
    fail "dpkg-shlibdeps gave amd64 libc6 (>= $amd64_libc), the rule" \
        "$(newest_glibc "$work/amd64-deb/usr/bin/mapcomp")"
echo "arm64 Depends: $depends; amd64: libc6 (>= $amd64_libc), as the same rule gives"

for arch in amd64 arm64; do
    echo "== libmapcomp1_${version}_$arch.deb and libmapcomp-dev_${version}_$arch.deb"
    library="$dist/libmapcomp1_${version}_$arch.deb"
    mkdir "$work/$arch-library"
    dpkg-deb -x "$library" "$work/$arch-library"
    check_library "$work/$arch-library/usr/lib/libmapcomp.so.1"
    needs=$(newest_glibc "$work/$arch-library/usr/lib/libmapcomp.so.1")
    [ "$(dpkg-deb -f "$library" Depends)" = "libc6 (>= $needs)" ] ||
        fail "libmapcomp1 $arch Depends is '$(dpkg-deb -f "$library" Depends)'; it needs GLIBC_$needs"
    [ "$(dpkg-deb -f "$dist/libmapcomp-dev_${version}_$arch.deb" Depends)" = "libmapcomp1 (= $version)" ] ||
        fail "libmapcomp-dev $arch does not depend on libmapcomp1 (= $version)"
    [ "$(dpkg-deb -f "$dist/libmapcomp-dev_${version}_$arch.deb" Architecture)" = "$arch" ] ||
        fail "libmapcomp-dev for $arch has another architecture"
done

echo "== $zip"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$dist/$zip")
listing=$(cd "$work/zip" && ls | LC_ALL=C sort | tr '\n' ' ')
# shellcheck disable=SC2086
[ "$listing" = "$(sorted $windows_files)" ] || fail "the zip holds: $listing"
cmp "$work/zip/mapcomp.html" "$dist/mapcomp.html"

echo "== $dev_zip"
mkdir "$work/dev-zip"
(cd "$work/dev-zip" && unzip -q "$dist/$dev_zip")
listing=$(cd "$work/dev-zip" && ls | LC_ALL=C sort | tr '\n' ' ')
# shellcheck disable=SC2086
[ "$listing" = "$(sorted $windows_dev_files)" ] || fail "the development zip holds: $listing"
exports=$(x86_64-w64-mingw32-objdump -p "$work/dev-zip/mapcomp.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] \([A-Za-z0-9_]*\)$/\1/p' |
    LC_ALL=C sort | tr '\n' ' ')
[ "$exports" = "$(sed -n 's/^ *\(mapcomp_[a-z_]*\)$/\1/p' "$work/dev-zip/mapcomp.def" | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "mapcomp.dll exports: $exports"
dlls=$(x86_64-w64-mingw32-objdump -p "$work/dev-zip/mapcomp.dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
if echo "$dlls" | grep -viqE '^(kernel32|msvcrt|bcrypt)\.dll$'; then
    fail "mapcomp.dll needs a DLL Windows does not provide: $dlls"
fi
cmp "$work/dev-zip/LICENSE.txt" "$work/zip/LICENSE.txt"
msiinfo suminfo "$dist/$msi" | grep -q "Subject: mapcomp $version" ||
    fail "the MSI's summary does not name mapcomp $version"
echo "dist/ checked"
