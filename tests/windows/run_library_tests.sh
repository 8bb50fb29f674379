#!/bin/sh
# The library's C tests on Windows: library_test.c, file_test.c and threads_test.c cross-built with mingw-w64
# against mapcomp.dll's import library and header, as a Windows program using the development
# zip would be, and run under Wine beside mapcomp.dll. library_test compares with what the
# native tool made of the same maps (the cases folder the native build's library.installed test
# leaves): the bytes and lines must be the same on both systems.
#
# usage: run_library_tests.sh <Windows build dir> <cases folder> <version>
#        (WINEPREFIX and the like as the caller set them)
set -eu
build=$(cd "$1" && pwd) cases=$(cd "$2" && pwd) version=$3
here=$(cd "$(dirname "$0")/../library" && pwd)
work="$build/library-tests"
rm -rf "$work"
mkdir -p "$work"
cp "$build/lib/mapcomp.dll" "$work/"
for test in library_test file_test threads_test; do
    x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -D__USE_MINGW_ANSI_STDIO=1 -static \
        -I"$here/../../lib/include" -o "$work/$test.exe" "$here/$test.c" "$build/lib/mapcomp.lib" -lpthread
done
(cd "$work" && wine ./library_test.exe "$cases" "$version")
(cd "$work" && wine ./file_test.exe "$cases")
(cd "$work" && wine ./threads_test.exe)
