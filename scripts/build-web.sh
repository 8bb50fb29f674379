#!/bin/sh
# Builds the web page, build-web/mapcomp.html, with Debian's emscripten from the same core,
# messages and zstd 1.5.7 source as the command line. Installs what is missing first.
#
# The zstd tree: MAPCOMP_ZSTD_SOURCE_DIR when set, else the one the native build in build/
# verified (so CI fetches it once), else the normal download.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install-build-deps.sh emscripten node-acorn python3
# The page's zip writer, exactly as package-lock.json pins it (its integrity hash is checked).
command -v npm >/dev/null || sh scripts/install-build-deps.sh npm
npm ci --prefix web --ignore-scripts --no-audit --no-fund
# Debian's emscripten finds its acorn module only through Debian's node path when the machine's
# node is another build.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

zstd_tree="${MAPCOMP_ZSTD_SOURCE_DIR:-}"
if [ -z "$zstd_tree" ] && [ -f build/CMakeCache.txt ]; then
    zstd_tree=$(sed -n 's/^MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED:INTERNAL=//p' build/CMakeCache.txt)
fi
set --
if [ -n "$zstd_tree" ] && [ -f "$zstd_tree/lib/zstd.h" ]; then
    set -- "-DMAPCOMP_ZSTD_SOURCE_DIR=$zstd_tree"
fi

emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build-web -j 2
echo "Built $(pwd)/build-web/mapcomp.html"
