#!/bin/bash
# CI stage: cross-builds mapcomp.exe with mingw-w64, checks its DLLs, version block, manifest and
# release zip, then runs the black-box suite against it under Wine. Runs after the README's test
# command, whose native build (build/) provides the black-box suite.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

sh scripts/install-build-deps.sh g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64

# The cross build as doc/DEVELOPING.md gives it (it fetches and checks zstd 1.5.7 itself); the
# zip is made as the Debian package is, by the package target.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
cmake --build build-win -j "$(nproc)"
cmake --build build-win --target package
# The version and the archive's name, as CMake made them.
version=$(sed -n 's/^version=//p' build-win/release.env)
zip_name=$(sed -n 's/^zip=//p' build-win/release.env)
exe="$PWD/build-win/mapcomp.exe"

echo "== DLLs mapcomp.exe needs"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$dlls"
# Windows' own: the kernel, the C runtime every Windows ships, and the crypto provider.
if echo "$dlls" | grep -viqE '^(kernel32|msvcrt|bcrypt)\.dll$'; then
    echo "mapcomp.exe needs a DLL that Windows does not provide" >&2
    exit 1
fi

echo "== version block and manifest"
sh tests/windows/check_exe_resources.sh "$exe" "$version"

echo "== release archive"
zip="build-win/$zip_name"
listing=$(cd build-win && cmake -E tar tf "$(basename "$zip")" | sort | tr '\n' ' ')
if [ "$listing" != "LICENSE README.md mapcomp.exe " ]; then
    echo "$zip holds: $listing" >&2
    exit 1
fi
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$OLDPWD/$zip")
cmp "$unpacked/mapcomp.exe" "$exe"
cmp "$unpacked/README.md" README.md
cmp "$unpacked/LICENSE" LICENSE
rm -rf "$unpacked"
echo "$zip: $listing"

echo "== black-box suite under Wine"
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made first so its start-up messages stay out of the tests' standard error, and
# one wineserver stays up for the whole run instead of starting for every case.
wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p
# Cases that run the tool as uid 65534 (a file its reader may not open) need a prefix that user
# owns: Wine refuses anyone else's. Made the same way, as that user.
nobody_prefix="$PWD/build-win/wineprefix-nobody"
rm -rf "$nobody_prefix"
install -d -o 65534 -g 65534 "$nobody_prefix"
setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$nobody_prefix" WINEPREFIX="$nobody_prefix" wineboot --init >/dev/null 2>&1
setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$nobody_prefix" WINEPREFIX="$nobody_prefix" wineserver -w
trap 'wineserver -k || true; setpriv --reuid=65534 --regid=65534 --clear-groups \
    env WINEPREFIX="$nobody_prefix" wineserver -k || true' EXIT
MAPCOMP_BIN="$exe" MAPCOMP_LAUNCHER=wine MAPCOMP_WINDOWS=1 \
    MAPCOMP_WINEPREFIX_AS_NOBODY="$nobody_prefix" build/tests/blackbox/mapcomp_blackbox
echo "windows stage took $(($(date +%s) - started)) s"
