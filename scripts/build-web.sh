#!/bin/sh
# Builds the web page, build-web/mapcomp.html, with Debian's emscripten from the same core,
# messages and zstd source as the command line. Installs what is missing first; the build
# itself is cmake/BuildWebPage.cmake, which a CMake build with -DMAPCOMP_WITH_PAGE=ON runs too.
#
# The zstd tree: MAPCOMP_ZSTD_SOURCE_DIR when set, else the one the native build in build/
# verified (so CI fetches it once), else the normal download.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install-build-deps.sh emscripten node-acorn python3
# npm installs the page's zip writer, exactly as web/package-lock.json pins it.
command -v npm >/dev/null || sh scripts/install-build-deps.sh npm

zstd_tree="${MAPCOMP_ZSTD_SOURCE_DIR:-}"
if [ -z "$zstd_tree" ] && [ -f build/CMakeCache.txt ]; then
    zstd_tree=$(sed -n 's/^MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED:INTERNAL=//p' build/CMakeCache.txt)
fi

cmake "-DMAPCOMP_WEB_BINARY_DIR=$PWD/build-web" "-DMAPCOMP_ZSTD_SOURCE_DIR=$zstd_tree" \
    -DMAPCOMP_JOBS=2 -P cmake/BuildWebPage.cmake
echo "Built $(pwd)/build-web/mapcomp.html"
