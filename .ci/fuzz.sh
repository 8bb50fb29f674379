#!/bin/bash
# CI stage: builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer,
# zstd instrumented too), writes their seed corpora and runs each for a bounded time from its
# corpus. A crash, leak, sanitizer report or broken property fails the stage; the reproducer is
# printed in hex below the fuzzer's report so it survives in the log.
#
# Environment: MAPCOMP_FUZZ_BUILD_DIR (default build-fuzz), MAPCOMP_FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${MAPCOMP_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${MAPCOMP_FUZZ_SECONDS:-60}"

sh scripts/install-build-deps.sh clang libclang-rt-14-dev llvm-14
# Symbolised stacks in the reports.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAPCOMP_BUILD_FUZZERS=ON -DMAPCOMP_BUILD_TESTS=OFF
fuzz_dir="$build/fuzz"
artifacts="$fuzz_dir/artifacts"
# Seeds and finds of an earlier run in the same build tree are not this run's.
rm -rf "$artifacts" "$fuzz_dir/corpus" "$fuzz_dir/found"
targets="fuzz_header fuzz_convert fuzz_decompress fuzz_library"
# shellcheck disable=SC2086 # the names are words
cmake --build "$build" -j 2 --target $targets fuzz_corpus
mkdir -p "$artifacts"

# Largest input per target, from fuzz/fuzz_limits.h through the seed generator.
declare -A max_len=()
while read -r target length; do
    max_len[$target]=$length
done < <("$fuzz_dir/fuzz_make_seeds" --max-lengths)

failed=0
# The library's target starts from the maps fuzz_convert starts from.
declare -A seeds_of=([fuzz_library]=fuzz_convert)
for target in $targets; do
    corpus="$fuzz_dir/corpus/${seeds_of[$target]:-$target}"
    echo "=== $target: ${seconds}s from $corpus"
    # New finds go to a scratch directory so the seeds stay as generated.
    work="$fuzz_dir/found/$target"
    mkdir -p "$work"
    if ! "$fuzz_dir/$target" "$work" "$corpus" \
        -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=60 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-"; then
        failed=1
        echo "=== $target FAILED"
    fi
done

# Each reproducer in hex to read, and in base64 to rebuild it exactly (base64 -d >crash), then
# run the target on it: $fuzz_dir/<target> crash
for crash in "$artifacts"/*; do
    [ -e "$crash" ] || break
    echo "=== reproducer $crash ($(wc -c <"$crash") bytes)"
    od -A x -t x1z "$crash"
    echo "--- base64"
    base64 "$crash"
done

if [ "$failed" -ne 0 ]; then
    echo "fuzzing found a fault (reproducers above)" >&2
    exit 1
fi
echo "fuzzing: $(echo $targets | wc -w) targets ran ${seconds}s each without a fault"
