#!/bin/bash
# Benchmarks mapcomp against the least work the same conversion can take, and against Debian's
# zstd program. Installs what it needs, builds, makes the corpus, runs, and prints a Markdown
# report (also saved to --out).
#
# For every map it times, as separate processes taking turns (A B C A B C ...), so that a machine
# drifting in speed drifts for all three alike:
#   compress:    mapcomp compress <map> <new file>
#                zstd_floor compress: read, one ZSTD_compress at level 19, write (same zstd 1.5.7)
#                zstd -19 --single-thread --no-check
#   decompress:  mapcomp decompress <compressed map> <new file>
#                zstd_floor decompress: read, one ZSTD_decompress, write
#                zstd -d on the same frame
# and reports medians of wall time, CPU time and peak resident memory, with the ratios taken
# run by run, then checks the targets (printed as PASS or FALLS SHORT; nothing here fails a
# build).
#
# usage: bash bench/run.sh [-n RUNS] [--big-runs RUNS] [--sizes "1 16 64 256"] [--no-freedoom]
#                          [--no-limit] [--build-dir DIR] [--corpus DIR] [--out FILE]
#                          [--skip-build] [--decompress-only]
#   -n RUNS         runs of each contender (default 3)
#   --big-runs RUNS compression runs for maps over 20 MiB, which take minutes each at level 19
#                   (default 1)
#   --sizes LIST    synthetic map sizes in MiB (default "1 16 64 256")
#   --no-freedoom   leave out the two real maps; --no-limit: leave out the 2147483647-byte map
#   --decompress-only  time decompression alone; each map's compressed form is made once with
#                   mapcomp (untimed) and kept in the corpus directory for later runs
#   --page FILE     the web page to time as well (default build-web/mapcomp.html when it is built;
#                   sh scripts/build-web.sh builds it); --no-page: leave the page out
#
# With the page, every map is also converted in headless Chromium by bench/page_timing.py (the
# same number of runs as mapcomp), its download checked against mapcomp's output, and the report
# gains the page's times next to mapcomp's and the largest map the page converted each way.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
big_runs=1
sizes="1 16 64 256"
corpus_flags=()
build="$repo/build-bench"
corpus=""
out=""
skip_build=0
decompress_only=0
page="$repo/build-web/mapcomp.html"
while [ "$#" -gt 0 ]; do
    case "$1" in
        -n) runs="$2"; shift 2 ;;
        --big-runs) big_runs="$2"; shift 2 ;;
        --sizes) sizes="$2"; shift 2 ;;
        --no-freedoom | --no-limit) corpus_flags+=("$1"); shift ;;
        --build-dir) build="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --skip-build) skip_build=1; shift ;;
        --decompress-only) decompress_only=1; shift ;;
        --page) page="$2"; shift 2 ;;
        --no-page) page=""; shift ;;
        *) echo "run.sh: unknown argument $1 (see the top of bench/run.sh)" >&2; exit 2 ;;
    esac
done
build="$(mkdir -p "$build" && cd "$build" && pwd)"
corpus="${corpus:-$build/bench-corpus}"
out="${out:-$build/bench-report.md}"
work="$build/bench-work"
tools="$build/bench"

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

if [ "$skip_build" = 0 ]; then
    sh "$repo/scripts/install-build-deps.sh" zstd
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMAPCOMP_BUILD_BENCH=ON \
        -DMAPCOMP_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j 2 --target mapcomp zstd_floor make_synthetic_map measure >/dev/null
fi
bash "$repo/bench/make_corpus.sh" --tools "$tools" --corpus "$corpus" --sizes "$sizes" \
    "${corpus_flags[@]}" >/dev/null

maps=()
if [[ " ${corpus_flags[*]} " != *" --no-freedoom "* ]]; then
    maps+=("$corpus/freedoom1.map" "$corpus/freedoom2.map")
fi
for mib in $sizes; do
    maps+=("$corpus/synthetic-${mib}MiB.map")
done
if [[ " ${corpus_flags[*]} " != *" --no-limit "* ]]; then
    maps+=("$corpus/limit-2GiB.map")
fi

rm -rf "$work"
mkdir -p "$work"
raw="$work/raw.tsv"
limits="$work/limits.tsv"
page_raw="$work/page.tsv"
: > "$raw"
: > "$limits"
: > "$page_raw"
if [ -n "$page" ] && [ ! -f "$page" ]; then
    log "no web page at $page (sh scripts/build-web.sh builds it): timing the command line only"
    page=""
fi
if [ -n "$page" ]; then
    sh "$repo/scripts/install-build-deps.sh" chromium
    sh "$repo/tests/web/install-modules.sh"
fi

# time_page <name> <op> <map> <expected output> <runs>: the page on the same map, into page.tsv.
time_page() {
    [ -n "$page" ] || return 0
    /usr/bin/python3 "$repo/bench/page_timing.py" time --page "$page" --out "$page_raw" \
        --label "$1" --runs "$5" "$2" "$3" "$4"
}
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

# measure <map> <op> <contender> <run> <output file> <command...>: one timed run, recorded.
measure() {
    local map="$1" op="$2" who="$3" run="$4" output="$5"
    shift 5
    local result wall cpu rss status
    result="$("$tools/measure" "$@")"
    read -r wall cpu rss status <<< "$result"
    if [ "$status" != 0 ]; then
        echo "run.sh: '$*' failed with status $status" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(basename "$map" .map)" \
        "$(stat -c %s "$map")" "$op" "$who" "$run" "$wall" "$cpu" "$rss" \
        "$(stat -c %s "$output")" >> "$raw"
    log "$(basename "$map") $op run $run $who: ${wall} s wall, ${cpu} s CPU, ${rss} KiB"
}

# check_same <a> <b> <what>: stops the run when two outputs that must agree do not.
check_same() {
    if ! cmp -s "$1" "$2"; then
        echo "run.sh: $3: $1 and $2 differ" >&2
        exit 1
    fi
}

# compress_map <map> <name> <runs> <file>: the compression timings; mapcomp's first output is kept
# in <file>.
compress_map() {
    local map="$1" name="$2" n="$3" compressed="$4"
    printf '%s\tcompress\t%s\n' "$name" "$("$tools/zstd_floor" bounds "$map" | cut -d' ' -f2)" \
        >> "$limits"
    for run in $(seq 1 "$n"); do
        measure "$map" compress mapcomp "$run" "$work/out.map" \
            "$build/mapcomp" compress "$map" "$work/out.map"
        if [ "$run" = 1 ]; then
            mv "$work/out.map" "$compressed"
        fi
        rm -f "$work/out.map"
        measure "$map" compress floor "$run" "$work/out.map" \
            "$tools/zstd_floor" compress "$map" "$work/out.map"
        # Same library, same level, same body: the frames must be the same bytes.
        if [ "$run" = 1 ]; then
            check_same "$compressed" "$work/out.map" "mapcomp and the floor"
        fi
        rm -f "$work/out.map"
        measure "$map" compress zstd "$run" "$work/out.zst" \
            zstd -19 --single-thread --no-check -q -f "$map" -o "$work/out.zst"
        rm -f "$work/out.zst"
    done
}

bench_map() {
    local map="$1" name n
    name="$(basename "$map" .map)"
    n="$runs"
    if [ "$(stat -c %s "$map")" -gt $((20 * 1024 * 1024)) ]; then
        n="$big_runs"
    fi
    local compressed="$work/$name.compressed.map" frame="$work/$name.frame.zst"
    cat "$map" > /dev/null  # into the page cache, so no contender pays for the first read
    if [ "$decompress_only" = 1 ]; then
        compressed="$corpus/$name.compressed.map"
        if [ ! -f "$compressed" ] || [ "$compressed" -ot "$map" ]; then
            log "$name: making its compressed form once (untimed)"
            "$build/mapcomp" compress "$map" "$compressed.part" > /dev/null
            mv "$compressed.part" "$compressed"
        fi
    else
        compress_map "$map" "$name" "$n" "$compressed"
    fi

    tail -c +2049 "$compressed" > "$frame"
    # Restored maps go to disk while they decode, read in pieces: bounded whatever the size.
    printf '%s\tdecompress\t%s\n' "$name" "$(( 40 * 1024 * 1024 ))" >> "$limits"
    # Decompressing takes seconds at most, so every size gets all its runs, after one untimed
    # round so that no contender alone pays for a cold start.
    "$build/mapcomp" decompress "$compressed" "$work/out.map" > /dev/null
    "$tools/zstd_floor" decompress "$compressed" "$work/out.map"
    zstd -d -q -f "$frame" -o "$work/out.bin"
    rm -f "$work/out.map" "$work/out.bin"
    for run in $(seq 1 "$runs"); do
        measure "$map" decompress mapcomp "$run" "$work/out.map" \
            "$build/mapcomp" decompress "$compressed" "$work/out.map"
        if [ "$run" = 1 ]; then
            check_same "$map" "$work/out.map" "the round trip of $name"
        fi
        rm -f "$work/out.map"
        measure "$map" decompress floor "$run" "$work/out.map" \
            "$tools/zstd_floor" decompress "$compressed" "$work/out.map"
        rm -f "$work/out.map"
        measure "$map" decompress zstd "$run" "$work/out.bin" \
            zstd -d -q -f "$frame" -o "$work/out.bin"
        rm -f "$work/out.bin"
    done
    if [ "$decompress_only" = 0 ]; then
        time_page "$name" compress "$map" "$compressed" "$n"
        time_page "$name" decompress "$compressed" "$map" "$runs"
        rm -f "$compressed"
    fi
    rm -f "$frame"
}

started="$(date +%s)"
for map in "${maps[@]}"; do
    bench_map "$map"
done
minutes="$(( ($(date +%s) - started + 30) / 60 ))"

machine() {
    local cpu cores memory
    cpu="$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    cores="$(nproc)"
    memory="$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
    echo "- Machine: ${cpu:-unknown CPU}, $cores cores, $memory RAM; Linux $(uname -r)," \
        "Debian $(cat /etc/debian_version 2>/dev/null || echo '?');" \
        "transparent huge pages: $(grep -o '\[[a-z]*\]' \
            /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo '?')"
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); the run took about $minutes min;" \
        "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "- mapcomp and the floor: zstd 1.5.7, built here; the zstd program:" \
        "$(zstd --version | grep -o 'v[0-9.]*') (Debian's package)"
    echo "- Runs per contender: $runs, except compressing maps over 20 MiB: $big_runs"
}

{
    echo "### Benchmark"
    echo
    machine
    echo
    awk -f "$repo/bench/report.awk" "$limits" "$raw"
    if [ -s "$page_raw" ]; then
        echo
        /usr/bin/python3 "$repo/bench/page_timing.py" report --cli "$raw" --page "$page_raw"
    fi
} > "$out"
cat "$out"
log "report saved to $out; raw figures in $raw"
