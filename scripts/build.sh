#!/bin/sh
# Configures and builds mapcomp (Release) in build/, fetching zstd's source on the first run.
# Arguments go to `cmake --build` (try-example.sh passes --target mapcomp). CMake's own lines
# show the progress, so a first build that takes minutes never sits silent.
set -eu
cd "$(dirname "$0")/.."
echo "Checking the packages the build needs..."
sh scripts/install-build-deps.sh
if [ -f build/CMakeCache.txt ]; then
    echo "Configuring build/..."
else
    echo "Configuring build/ (first time: downloads zstd's source from Debian)..."
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
if [ -f build/libmapcomp_zstd.a ]; then
    echo "Building..."
else
    echo "Building (first time: compiles zstd too, a minute or two)..."
fi
cmake --build build -j "$(nproc)" "$@"
