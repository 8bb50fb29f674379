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

# The library from four threads at once, under ThreadSanitizer: only the library and that test
# are built with it.
started=$(date +%s)
tsan_build="${MAPCOMP_TSAN_BUILD_DIR:-build-tsan}"
zstd_tree=$(sed -n 's/^zstd_tree=//p' "$build/release.env")
CC=gcc CXX=g++ cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAPCOMP_SANITIZE=thread "-DMAPCOMP_ZSTD_SOURCE_DIR=$zstd_tree"
cmake --build "$tsan_build" -j 2 --target mapcomp_library_threads_test
TSAN_OPTIONS=halt_on_error=1 "$tsan_build/tests/library/mapcomp_library_threads_test"
echo "ThreadSanitizer stage: $(($(date +%s) - started)) s"
