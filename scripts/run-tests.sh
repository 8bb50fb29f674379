#!/bin/sh
# Builds mapcomp with its tests in build/ and runs the whole suite.
set -eu
cd "$(dirname "$0")/.."
# The library's ABI check (tests/abi) reads its interface with libabigail.
sh scripts/install-build-deps.sh abigail-tools
sh scripts/build.sh
echo "Running the tests..."
ctest --test-dir build --output-on-failure -j "$(nproc)"
