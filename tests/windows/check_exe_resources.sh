#!/bin/sh
# Reads the version block and manifest back out of a built mapcomp.exe and checks them against
# the project's version (as CMake gives it, e.g. from build-win/release.env): FILEVERSION and
# PRODUCTVERSION major,minor,patch,0, both version strings, and a manifest (resource type 24,
# id 1) declaring longPathAware true.
# Usage: check_exe_resources.sh <mapcomp.exe> <version> [windres]
set -eu
exe=$1 version=$2
windres=${3:-x86_64-w64-mingw32-windres}

echo "$version" | grep -qx '[0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*' ||
    { echo "'$version' is not a major.minor.patch version" >&2; exit 1; }
numbers="$(echo "$version" | tr . ,),0"

rc=$("$windres" -i "$exe" -O rc)
failures=0
expect() {
    if printf '%s\n' "$rc" | tr -d ' ' | grep -qF -- "$2"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (looked for: $2)" >&2
        failures=$((failures + 1))
    fi
}

expect "FILEVERSION $numbers" "FILEVERSION$numbers"
expect "PRODUCTVERSION $numbers" "PRODUCTVERSION$numbers"
expect "FileVersion string $version" "VALUE\"FileVersion\",\"$version\""
expect "ProductVersion string $version" "VALUE\"ProductVersion\",\"$version\""

# The manifest resource's text, from its "1 24" line to its END.
manifest=$(printf '%s\n' "$rc" | awk '/^1 24 /{inside=1} inside{print} inside&&/^END/{exit}')
if [ -z "$manifest" ]; then
    echo "FAILED: no manifest resource (type 24, id 1)" >&2
    failures=$((failures + 1))
else
    rc=$manifest
    expect "manifest declares longPathAware true" \
        '<longPathAwarexmlns=""http://schemas.microsoft.com/SMI/2016/WindowsSettings"">true</longPathAware>'
    expect "manifest version $version.0" "version=\"\"$version.0\"\""
fi

[ "$failures" -eq 0 ] || { echo "$failures resource check(s) failed" >&2; exit 1; }
echo "version block and manifest of $exe are right"
