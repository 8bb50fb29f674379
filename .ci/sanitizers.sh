#!/bin/bash
# CI stage: the unit and black-box suites again, on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (zstd included). Any report halts the process that made it, so the
# test that ran it fails.
#
# Environment: MAPCOMP_ASAN_BUILD_DIR (default build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${MAPCOMP_ASAN_BUILD_DIR:-build-asan}"

sh scripts/install-build-deps.sh
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

CC=gcc CXX=g++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAPCOMP_SANITIZE=address,undefined
cmake --build "$build" -j 2
# The browser test is its own stage (.ci/web.sh): here only the unit and black-box suites.
ctest --test-dir "$build" --output-on-failure -j 2 -E "^web_page$"
