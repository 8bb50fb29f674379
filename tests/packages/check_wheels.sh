#!/bin/sh
# Checks the wheels no Python here can install: each carries a library for its own system, and
# that library, loaded by its path as ctypes loads it, converts maps with the command line's
# bytes and lines: the aarch64 one under qemu-aarch64, the Windows one under Wine. A small C
# program (wheel_library.c), built for each system, stands in for Python.
#
#   sh tests/packages/check_wheels.sh DIST MAPCOMP_PROGRAM
#
# Needs g++-aarch64-linux-gnu, qemu-user, g++-mingw-w64-x86-64, wine, unzip and binutils.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
dist=$(cd "$1" && pwd)
cli=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/mapcomp-wheels.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

python3 "$here/cases.py" --cli "$cli" --out "$work/cases" >/dev/null
# Standard and demo maps both ways, the Lua warning and a refusal.
cases=$(python3 - "$work/cases" <<'PY'
import json, sys
wanted = {"standard layout, version 7, compress", "standard layout, decompress",
          "demo layout, decompress", "Lua warning, then progress", "not compressed"}
for number, case in enumerate(json.load(open(sys.argv[1] + "/cases.json"))):
    if case["case"] in wanted:
        print(number)
PY
)

# check <library> <runner...>: converts each chosen case with the library and compares.
check() {
    library=$1
    shift
    for number in $cases; do
        python3 - "$work/cases" "$number" "$library" "$@" <<'PY'
import json, pathlib, shutil, subprocess, sys, tempfile
cases, number, library, runner = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
case = json.load(open(cases + "/cases.json"))[number]
with tempfile.TemporaryDirectory(dir=pathlib.Path(cases).parent) as scratch:
    shutil.copy(pathlib.Path(cases) / case["input"], pathlib.Path(scratch) / case["name"])
    ran = subprocess.run(runner + [library, case["verb"], case["name"], "out.map"],
                         cwd=scratch, capture_output=True)
    out = ran.stdout.decode().replace("\r\n", "\n").splitlines()
    err = ran.stderr.decode().replace("\r\n", "\n").splitlines()
    if case["exit"] != 0:
        assert ran.returncode == 1 and err[-1] == "status " + case["status"], (case, err)
        err = err[:-1]
    else:
        assert ran.returncode == 0, (case["case"], err)
        written = (pathlib.Path(scratch) / "out.map").read_bytes()
        assert written == (pathlib.Path(cases) / case["output"]).read_bytes(), case["case"]
    assert out == [t for s, t in case["lines"] if s == "stdout"], (case["case"], out)
    assert err == [t for s, t in case["lines"] if s == "stderr"], (case["case"], err)
    print("  ok:", case["case"])
PY
    done
}

for wheel in "$dist"/mapcomp-*-py3-none-*aarch64.whl; do
    echo "== $(basename "$wheel")"
    mkdir "$work/aarch64"
    unzip -q "$wheel" -d "$work/aarch64"
    library="$work/aarch64/mapcomp/libmapcomp.so.1"
    machine=$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')
    [ "$machine" = "AArch64" ] || fail "the aarch64 wheel's library is for $machine"
    echo "  its library is for $machine"
    aarch64-linux-gnu-gcc -O2 -Wall -Wextra -I "$source_dir/lib/include" \
        -o "$work/aarch64/wheel_library" "$here/wheel_library.c" -ldl
    check "$library" qemu-aarch64 -L /usr/aarch64-linux-gnu "$work/aarch64/wheel_library"
done

for wheel in "$dist"/mapcomp-*-py3-none-win_amd64.whl; do
    [ -e "$wheel" ] || continue
    echo "== $(basename "$wheel")"
    mkdir "$work/windows"
    unzip -q "$wheel" -d "$work/windows"
    library="$work/windows/mapcomp/mapcomp.dll"
    file -b "$library" | grep -q "PE32+ executable (DLL).*x86-64" ||
        fail "the Windows wheel's library is $(file -b "$library")"
    x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -DMAPCOMP_STATIC -I "$source_dir/lib/include" \
        -o "$work/windows/wheel_library.exe" "$here/wheel_library.c"
    # A prefix made beforehand, so that Wine's words on making it are not taken for the lines.
    WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        wineboot --init >/dev/null 2>&1
    # Wine takes the library by its Windows name; Z: is the root of this machine.
    WINEPREFIX="$work/wine" WINEDEBUG=-all check "Z:$(echo "$library" | tr / '\\')" \
        wine "$work/windows/wheel_library.exe"
done
