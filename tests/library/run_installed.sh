#!/bin/sh
# The library tests, through the installed library only: installs both components into a
# scratch prefix, records what the command line makes of every map in cases.txt, then builds
# library_test.c three ways, as users would, and runs each:
#   through pkg-config against the shared library, through pkg-config --static fully static,
#   and through find_package(mapcomp CONFIG).
# Also checks what the installed shared library exports and needs.
#
# A sanitizer build's library needs the programs built with the same sanitizers, and cannot be
# linked fully static: that variant is then left out.
#
# usage: run_installed.sh <build dir> <mapcomp> <make_cases> <version> <scratch dir> [sanitizers]
set -eu
build=$1 tool=$2 make_cases=$3 version=$4 scratch=$5 sanitize=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$scratch"
mkdir -p "$scratch/cases/expect"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" --component library >/dev/null
cmake --install "$build" --prefix "$prefix" --component development >/dev/null
shared=$(find "$prefix" -name 'libmapcomp.so.1' | head -n 1)
[ -n "$shared" ] || { echo "libmapcomp.so.1 was not installed"; exit 1; }

# Only the C interface is exported; the C++ runtime and zstd are inside, so only the C
# library is needed.
exported=$(nm -D --defined-only "$shared" | awk '{print $3}' | grep -v '^MAPCOMP_1$' \
           | grep -v '^mapcomp_' || true)
[ -z "$exported" ] || { echo "exported besides mapcomp_*:"; echo "$exported"; exit 1; }
needed=$(readelf -d "$shared" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case "$needed" in
    "libc.so.6 "|"ld-linux-x86-64.so.2 libc.so.6 ") ;;
    *) echo "the library needs: $needed"; exit 1 ;;
esac
readelf -d "$shared" | grep -q 'SONAME.*\[libmapcomp.so.1\]' || { echo "no soname"; exit 1; }

cases="$scratch/cases"
"$make_cases" "$cases"
while read -r verb name status; do
    expect="expect/$name.$verb"
    ( cd "$cases"
      set +e
      "$tool" "$verb" "$name" "$expect.out" >"$expect.stdout" 2>"$expect.stderr"
      echo $? >"$expect.status"
      "$tool" "$verb" "$name" "$expect.again" >"$expect.all" 2>&1
      rm -f "$expect.again" )
done <"$cases/cases.txt"

export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name mapcomp.pc)")"
cc=${CC:-cc}
cflags="-std=c99 -Wall -Wextra -Werror${sanitize:+ -fsanitize=$sanitize}"
tests="$scratch/test_pkgconfig $scratch/consumer/library_test"
# shellcheck disable=SC2046,SC2086 # the flags' words are meant to split
$cc $cflags -o "$scratch/test_pkgconfig" "$here/library_test.c" \
    $(pkg-config --cflags --libs mapcomp) "-Wl,-rpath,$(pkg-config --variable=libdir mapcomp)"
if [ -z "$sanitize" ]; then
    # shellcheck disable=SC2046,SC2086
    $cc $cflags -static -o "$scratch/test_static" "$here/library_test.c" \
        $(pkg-config --static --cflags --libs mapcomp)
    tests="$tests $scratch/test_static"
fi
cmake -S "$here/consumer" -B "$scratch/consumer" "-DCMAKE_PREFIX_PATH=$prefix" \
    "-DCMAKE_C_FLAGS=${sanitize:+-fsanitize=$sanitize}" >/dev/null
cmake --build "$scratch/consumer" >/dev/null

for test in $tests; do
    echo "== $test"
    "$test" "$cases" "$version"
done
