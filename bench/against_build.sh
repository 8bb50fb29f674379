#!/bin/bash
# Times compression by this tree's mapcomp against mapcomp built from an earlier commit, so a
# change inside the compression can be judged by its cost. Each map is compressed by the two
# builds in interleaved pairs (old new, new old, old new, ...: neither always goes first), every
# output is checked to be the same bytes, and the report gives per map the median wall and CPU
# seconds of each build and the median of the pair-by-pair ratios new / old, with the load
# average before and after. Nothing here fails on a slow result; it only measures.
#
# usage: bash bench/against_build.sh --base COMMIT [-n PAIRS] [--build-dir DIR] [--skip-build]
#                                    MAP...
#   --base COMMIT   the commit to compare against (built from `git archive`, in the build dir)
#   -n PAIRS        interleaved pairs per map (default 5)
#   --build-dir DIR where both builds and the outputs go (default build-against)
#   --skip-build    use the builds already in the build dir
# MAPCOMP_ZSTD_SOURCE_DIR in the environment is passed to both configurations (a zstd tree
# already fetched and verified), so neither downloads it again.
# The maps can come from bench/make_corpus.sh (freedoom1.map, freedoom2.map, synthetic maps).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
base=""
pairs=5
build="$repo/build-against"
skip_build=0
maps=()
while [ "$#" -gt 0 ]; do
    case "$1" in
        --base) base="$2"; shift 2 ;;
        -n) pairs="$2"; shift 2 ;;
        --build-dir) build="$2"; shift 2 ;;
        --skip-build) skip_build=1; shift ;;
        -*) echo "against_build.sh: unknown argument $1" >&2; exit 2 ;;
        *) maps+=("$1"); shift ;;
    esac
done
if [ -z "$base" ] || [ "${#maps[@]}" = 0 ]; then
    echo "usage: against_build.sh --base COMMIT [-n PAIRS] [--build-dir DIR] [--skip-build] MAP..." >&2
    exit 2
fi
mkdir -p "$build"
build="$(cd "$build" && pwd)"
work="$build/work"
zstd_source=()
if [ -n "${MAPCOMP_ZSTD_SOURCE_DIR:-}" ]; then
    zstd_source=("-DMAPCOMP_ZSTD_SOURCE_DIR=$MAPCOMP_ZSTD_SOURCE_DIR")
fi

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# build_tool <source dir> <build dir> <targets...>
build_tool() {
    local source="$1" dir="$2"
    shift 2
    cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMAPCOMP_BUILD_BENCH=ON \
        -DMAPCOMP_BUILD_TESTS=OFF "${zstd_source[@]}" >/dev/null
    cmake --build "$dir" -j 2 --target "$@" >/dev/null
}

if [ "$skip_build" = 0 ]; then
    log "building $base from git archive"
    rm -rf "$build/base-source"
    mkdir -p "$build/base-source"
    git -C "$repo" archive "$base" | tar -x -C "$build/base-source"
    build_tool "$build/base-source" "$build/base" mapcomp
    log "building this tree"
    build_tool "$repo" "$build/new" mapcomp measure
fi
old_tool="$build/base/mapcomp"
new_tool="$build/new/mapcomp"
measure="$build/new/bench/measure"

rm -rf "$work"
mkdir -p "$work"
raw="$work/pairs.tsv"
: > "$raw"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

# time_one <build name> <tool> <map> <pair>: one compression, one line of raw.tsv.
time_one() {
    local name="$1" tool="$2" map="$3" pair="$4" out="$work/$1.map" figures
    rm -f "$out"
    figures="$("$measure" "$tool" compress "$map" "$out")"
    if [ "$(echo "$figures" | cut -d' ' -f4)" != 0 ]; then
        echo "against_build.sh: $name failed on $map" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\t%s\n' "$(basename "$map")" "$pair" "$name" "$figures" >> "$raw"
}

for map in "${maps[@]}"; do
    cat "$map" > /dev/null  # into the page cache, so neither build pays for the first read
    for pair in $(seq 1 "$pairs"); do
        log "$(basename "$map"): pair $pair of $pairs"
        if [ $((pair % 2)) = 1 ]; then
            time_one old "$old_tool" "$map" "$pair"
            time_one new "$new_tool" "$map" "$pair"
        else
            time_one new "$new_tool" "$map" "$pair"
            time_one old "$old_tool" "$map" "$pair"
        fi
        if ! cmp -s "$work/old.map" "$work/new.map"; then
            echo "against_build.sh: the two builds wrote different bytes for $map" >&2
            exit 1
        fi
    done
done
rm -f "$work/old.map" "$work/new.map"

echo "### Compression against $base ($pairs interleaved pairs per map)"
echo
echo "- Load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
echo "- Every pair wrote the same bytes with both builds"
echo
awk -F'\t' '
    function median(list, n,    i, j, t) {
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
                t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
            }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    {
        split($4, f, " ")
        if (!($1 in seen)) { seen[$1] = 1; order[++maps] = $1 }
        wall[$1, $2, $3] = f[1]; cpu[$1, $2, $3] = f[2]; count[$1] = $2 > count[$1] ? $2 : count[$1]
    }
    END {
        print "| map | old wall s | new wall s | new/old wall | old CPU s | new CPU s | new/old CPU |"
        print "|---|---|---|---|---|---|---|"
        for (m = 1; m <= maps; m++) {
            name = order[m]; n = count[name]
            for (p = 1; p <= n; p++) {
                ow[p] = wall[name, p, "old"]; nw[p] = wall[name, p, "new"]
                oc[p] = cpu[name, p, "old"]; nc[p] = cpu[name, p, "new"]
                rw[p] = nw[p] / ow[p]; rc[p] = nc[p] / oc[p]
            }
            printf "| %s | %.2f | %.2f | %.3f | %.2f | %.2f | %.3f |\n", name, median(ow, n),
                median(nw, n), median(rw, n), median(oc, n), median(nc, n), median(rc, n)
        }
    }' "$raw"
echo
echo "(raw figures: $raw)"
