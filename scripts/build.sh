#!/bin/sh
# Configures and builds mapcomp (Release) in build/, fetching zstd 1.5.7 on the first run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-build-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
