#!/bin/bash
# CI stage: cross-builds mapcomp.exe with mingw-w64 and the page with emscripten, checks the
# program's DLLs, version block and manifest and what the zip and the installer carry, runs the
# black-box suite against the program and the C library's tests against mapcomp.dll under Wine,
# then installs, uses, upgrades and uninstalls
# the installer there and checks when the program's console window waits. Runs after the
# README's test command, whose native build (build/) provides the black-box suite and the tool
# the console checks compare with.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
seconds() { echo $(($(date +%s) - $1)); }

sh scripts/install-build-deps.sh g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 \
    emscripten node-acorn python3 wixl msitools
# As scripts/build-web.sh: a node that brings its own npm conflicts with Debian's.
command -v npm >/dev/null || sh scripts/install-build-deps.sh npm

# The cross build as doc/DEVELOPING.md gives it (it fetches and checks zstd itself, and
# builds the page); the zip and the installer are made as the Debian package is, by the package
# target.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
cmake --build build-win -j "$(nproc)"
cmake --build build-win --target package
# The version, the packages' names and what they hold, as CMake wrote them down.
version=$(sed -n 's/^version=//p' build-win/release.env)
zip_name=$(sed -n 's/^zip=//p' build-win/release.env)
msi_name=$(sed -n 's/^msi=//p' build-win/release.env)
windows_files=$(sed -n 's/^windows_files=//p' build-win/release.env)
exe="$PWD/build-win/mapcomp.exe"
echo "windows build and packages took $(seconds "$started") s"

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
listing=$(cd build-win && cmake -E tar tf "$(basename "$zip")" | LC_ALL=C sort | tr '\n' ' ')
# shellcheck disable=SC2086 # names without spaces
expected=$(printf '%s\n' $windows_files | LC_ALL=C sort | tr '\n' ' ')
if [ "$listing" != "$expected" ]; then
    echo "$zip holds: $listing; expected: $expected" >&2
    exit 1
fi
unpacked="$PWD/build-win/unpacked-zip"
rm -rf "$unpacked" && mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$OLDPWD/$zip")
cmp "$unpacked/mapcomp.exe" "$exe"
cmp "$unpacked/mapcomp.html" build-win/web-page/mapcomp.html
cmp "$unpacked/README.md" README.md
cmp "$unpacked/README.txt" build-win/windows/README.txt
cmp "$unpacked/LICENSE.txt" build-win/windows/LICENSE.txt
# Opened by a double-click in Notepad: CRLF line ends, and the licence of the zstd inside.
for text in README.txt LICENSE.txt; do
    if grep -qv $'\r$' "$unpacked/$text"; then
        echo "$text has a line without CRLF" >&2
        exit 1
    fi
done
grep -q "zstd" "$unpacked/LICENSE.txt"
grep -q "mapcomp $version for Windows" "$unpacked/README.txt"
echo "$zip: $listing"
[ -s "build-win/$msi_name" ]
echo "build-win/$msi_name: $(wc -c <"build-win/$msi_name") bytes"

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
# Another Windows program holding a map open for writing: Wine keeps share modes among its own
# processes only, so the suite's own (Linux) writers cannot show them.
x86_64-w64-mingw32-g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -municode -static \
    tests/windows/hold_for_writing.cpp -o build-win/hold_for_writing.exe
suite_started=$(date +%s)
MAPCOMP_BIN="$exe" MAPCOMP_LAUNCHER=wine MAPCOMP_WINDOWS=1 \
    MAPCOMP_WINDOWS_HOLDER="$PWD/build-win/hold_for_writing.exe" \
    MAPCOMP_WINEPREFIX_AS_NOBODY="$nobody_prefix" build/tests/blackbox/mapcomp_blackbox
echo "black-box suite under Wine took $(seconds "$suite_started") s"

echo "== the C library under Wine"
library_started=$(date +%s)
# The same C tests as the native build's, against mapcomp.dll, compared with what the native
# tool made of the same maps (left by the README's test command in build/).
sh tests/windows/run_library_tests.sh build-win build/tests/library/installed/cases "$version"
cmake --build build-win --target windows_dev_zip
echo "the C library under Wine took $(seconds "$library_started") s"

echo "== the installer and the console window under Wine"
installer_started=$(date +%s)
# Explorer's way of running a verb's command line: CreateProcessW, no shell.
x86_64-w64-mingw32-g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -municode -static \
    tests/windows/run_command_line.cpp -o build-win/run_command_line.exe
# The previous build to upgrade over: the same files, packaged as an older version.
old_version=0.1.0
cmake -DSTAGE_DIR="$unpacked" -DVERSION="$old_version" \
    -DOUTPUT="$PWD/build-win/mapcomp-$old_version-upgrade-test.msi" -P cmake/WindowsInstaller.cmake
# A prefix of its own, so the installs start from a user who never had mapcomp; Wine's mirroring
# of Windows menus and file types onto this machine stays off.
installer_prefix="$PWD/build-win/wineprefix-installer"
rm -rf "$installer_prefix"
WINEPREFIX="$installer_prefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    wineboot --init >/dev/null 2>&1
WINEPREFIX="$installer_prefix" wineserver -w
WINEPREFIX="$installer_prefix" wineserver -p
trap 'wineserver -k || true; WINEPREFIX="$installer_prefix" wineserver -k || true
    setpriv --reuid=65534 --regid=65534 --clear-groups \
    env WINEPREFIX="$nobody_prefix" wineserver -k || true' EXIT
python3 tests/windows/check_installer.py --msi "build-win/$msi_name" \
    --old-msi "build-win/mapcomp-$old_version-upgrade-test.msi" --old-version "$old_version" \
    --version "$version" --zip "$zip" --exe "$exe" --runner build-win/run_command_line.exe \
    --prefix "$installer_prefix" --work build-win/installer-test
python3 tests/windows/check_console_hold.py --exe "$exe" --cli build/mapcomp \
    --prefix "$installer_prefix" --work build-win/console-test
echo "installer and console checks took $(seconds "$installer_started") s"
echo "windows stage took $(seconds "$started") s"
