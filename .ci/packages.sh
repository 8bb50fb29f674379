#!/bin/bash
# CI stage: the npm and Python packages as users get them, taken from the release's dist/ (made
# by .ci/release.sh, whose page build packed the npm tarball and whose trees wrote the wheels)
# and held to the tool in build/ (made by the README's test command): nothing is built again.
#   - the npm tarball installed into an empty folder without the network, then node --test, and
#     the installed package loaded by a page in Chromium and Firefox (with the browser test's
#     node modules, which .ci/web.sh installed);
#   - the Linux x86_64 wheel installed into a fresh virtual environment, offline, then pytest;
#   - the aarch64 and Windows wheels: their libraries, loaded as ctypes loads them, under
#     qemu-aarch64 and Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
seconds() { echo $(($(date +%s) - $1)); }

sh scripts/install-build-deps.sh python3 python3-venv python3-pytest qemu-user \
    g++-aarch64-linux-gnu g++-mingw-w64-x86-64 wine wine64 unzip binutils file chromium \
    firefox-esr
# As scripts/build-web.sh: a node that brings its own npm conflicts with Debian's.
command -v npm >/dev/null || sh scripts/install-build-deps.sh npm
[ -x build/mapcomp ] || sh scripts/build.sh
version=$(sed -n 's/^project(mapcomp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

part=$(date +%s)
[ -d build-web/test-npm/node_modules ] || sh tests/web/install-modules.sh
MAPCOMP_BROWSER_MODULES=build-web/test-npm/node_modules \
    sh tests/packages/test_npm.sh "dist/mapcomp-$version.tgz" build/mapcomp
echo "npm package: $(seconds "$part") s"

part=$(date +%s)
sh tests/packages/test_python.sh dist/mapcomp-"$version"-py3-none-manylinux_*_x86_64.whl \
    build/mapcomp
echo "Python package: $(seconds "$part") s"

part=$(date +%s)
sh tests/packages/check_wheels.sh dist build/mapcomp
echo "the aarch64 and Windows wheels: $(seconds "$part") s"
echo "packages stage took $(seconds "$started") s"
