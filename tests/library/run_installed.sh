#!/bin/sh
# The library tests, through the installed library only: installs both components into a
# scratch prefix, records what the command line makes of every map in cases.txt, then builds
# library_test.c three ways, as users would, and runs each, then file_test.c and threads_test.c:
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
case "$sanitize:$needed" in
    ":libc.so.6 " | ":ld-linux-x86-64.so.2 libc.so.6 ") ;;
    :*) echo "the library needs: $needed"; exit 1 ;;
    *) ;; # the sanitizers' runtimes come on top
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
# shellcheck disable=SC2046,SC2086
$cc $cflags -o "$scratch/file_test" "$here/file_test.c" \
    $(pkg-config --cflags --libs mapcomp) "-Wl,-rpath,$(pkg-config --variable=libdir mapcomp)"
# shellcheck disable=SC2046,SC2086
$cc $cflags -pthread -o "$scratch/threads_test" "$here/threads_test.c" \
    $(pkg-config --cflags --libs mapcomp) "-Wl,-rpath,$(pkg-config --variable=libdir mapcomp)"
cmake -S "$here/consumer" -B "$scratch/consumer" "-DCMAKE_PREFIX_PATH=$prefix" \
    "-DCMAKE_C_FLAGS=${sanitize:+-fsanitize=$sanitize}" >/dev/null
cmake --build "$scratch/consumer" >/dev/null

for test in $tests; do
    echo "== $test"
    "$test" "$cases" "$version"
done
echo "== $scratch/file_test"
"$scratch/file_test" "$cases"
echo "== $scratch/threads_test"
"$scratch/threads_test"

# The documentation's examples, built as it says: convert_map.c through pkg-config gives the
# tool's bytes and lines; folder_converter through find_package converts a folder in place.
examples="$here/../../examples"
awk '/^## An example/ { f = 1 } f && /^```c$/ { p = 1; next } p && /^```$/ { exit } p' \
    "$here/../../doc/LIBRARY.md" | cmp -s - "$examples/convert_map.c" ||
    { echo "doc/LIBRARY.md's example is not examples/convert_map.c"; exit 1; }
# shellcheck disable=SC2046,SC2086
$cc $cflags -o "$scratch/convert_map" "$examples/convert_map.c" \
    $(pkg-config --cflags --libs mapcomp) "-Wl,-rpath,$(pkg-config --variable=libdir mapcomp)"
echo "== $scratch/convert_map"
for map in lua.map compressed.map garbage.map; do
    verb=compress
    [ "$map" = compressed.map ] && verb=decompress
    ( cd "$cases"
      status=0
      "$scratch/convert_map" "$verb" "$map" "$map.example" >"$scratch/example.out" \
          2>"$scratch/example.err" || status=$?
      [ "$status" = "$(cat "expect/$map.$verb.status")" ] &&
          cmp -s "$scratch/example.out" "expect/$map.$verb.stdout" &&
          cmp -s "$scratch/example.err" "expect/$map.$verb.stderr" &&
          { [ "$status" != 0 ] || cmp -s "$map.example" "expect/$map.$verb.out"; } ||
          { echo "convert_map $verb $map differs from the tool"; exit 1; }
      rm -f "$map.example" )
done
cmake -S "$examples/folder_converter" -B "$scratch/folder_converter" \
    "-DCMAKE_PREFIX_PATH=$prefix" "-DCMAKE_CXX_FLAGS=${sanitize:+-fsanitize=$sanitize}" >/dev/null
cmake --build "$scratch/folder_converter" >/dev/null
echo "== $scratch/folder_converter/folder_converter"
mkdir "$scratch/folder"
for map in standard.map demo.map lua.map dirty609.map; do
    cp "$cases/$map" "$scratch/folder/"
done
"$scratch/folder_converter/folder_converter" compress "$scratch/folder" 3 >"$scratch/folder.out"
grep -qx "4 maps, 0 not converted" "$scratch/folder.out" || { cat "$scratch/folder.out"; exit 1; }
for map in standard.map demo.map lua.map dirty609.map; do
    cmp "$scratch/folder/$map" "$cases/expect/$map.compress.out"
done
