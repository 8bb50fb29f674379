#!/bin/bash
# Times one lever against a reference, run by run in turns (REF A B REF A B ...), and prints each
# contender's median wall and CPU time and the median of its run-by-run ratios to the reference
# (with their range). Every contender's output must be byte-identical to the reference's.
#
# usage: bash bench/levers.sh [-n RUNS] --measure PATH REF_CMD CMD...
#   each command is one shell word list in which IN and OUT stand for the input and output file,
#   e.g. 'build-bench/bench/zstd_floor compress IN OUT'; set IN with --in
#   -n RUNS         runs of each contender (default 3)
#   --in FILE       the map given to every command
#   --measure PATH  the built bench/measure helper
set -euo pipefail

runs=3
in=""
measure=""
while [ "$#" -gt 0 ]; do
    case "$1" in
        -n) runs="$2"; shift 2 ;;
        --in) in="$2"; shift 2 ;;
        --measure) measure="$2"; shift 2 ;;
        --) shift; break ;;
        -*) echo "levers.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ -z "$in" ] || [ -z "$measure" ] || [ "$#" -lt 2 ]; then
    echo "usage: levers.sh [-n RUNS] --in MAP --measure PATH REF_CMD CMD..." >&2
    exit 2
fi
cmds=("$@")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat "$in" > /dev/null  # into the page cache first, for every contender alike

for run in $(seq 1 "$runs"); do
    for i in "${!cmds[@]}"; do
        out="$work/out.$i"
        rm -f "$out"
        read -r -a words <<< "${cmds[$i]//IN/$in}"
        words=("${words[@]//OUT/$out}")
        read -r wall cpu rss status < <("$measure" "${words[@]}")
        if [ "$status" != 0 ]; then
            echo "levers.sh: '${cmds[$i]}' failed with status $status" >&2
            exit 1
        fi
        if [ "$i" = 0 ]; then
            mv "$out" "$work/reference"
        elif ! cmp -s "$work/reference" "$out"; then
            echo "levers.sh: '${cmds[$i]}' wrote different bytes from the reference" >&2
            exit 1
        fi
        printf '%s\t%s\t%s\t%s\t%s\n' "$run" "$i" "$wall" "$cpu" "$rss" >> "$work/raw"
        printf 'run %s  %-60s %7.3f s wall %7.3f s CPU %8s KiB\n' "$run" "${cmds[$i]}" \
            "$wall" "$cpu" "$rss" >&2
    done
done

# Per contender: median wall, median CPU, median peak; then the ratios to contender 0 taken
# within each run, their median and range.
awk -F'\t' -v n="${#cmds[@]}" '
function median(a, k,    i, j, t) {
    for (i = 2; i <= k; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
}
{ wall[$1, $2] = $3; cpu[$1, $2] = $4; rss[$1, $2] = $5; if ($1 > runs) runs = $1 }
END {
    for (c = 0; c < n; c++) {
        delete w; delete p; delete m; delete rw; delete rp
        lo = 1e9; hi = 0
        for (r = 1; r <= runs; r++) {
            w[r] = wall[r, c]; p[r] = cpu[r, c]; m[r] = rss[r, c]
            rw[r] = wall[r, c] / wall[r, 0]; rp[r] = cpu[r, c] / cpu[r, 0]
            if (rw[r] < lo) lo = rw[r]; if (rw[r] > hi) hi = rw[r]
        }
        printf "contender %d: wall %.3f s, CPU %.3f s, peak %.1f MiB", c, median(w, runs), median(p, runs), median(m, runs) / 1024
        if (c > 0) printf "; / reference: wall %.3f (%.3f-%.3f), CPU %.3f", median(rw, runs), lo, hi, median(rp, runs)
        printf " [%d runs]\n", runs
    }
}' "$work/raw"
