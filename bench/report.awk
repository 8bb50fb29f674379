# Turns bench/run.sh's raw figures into Markdown tables and target verdicts.
# Input files: limits.tsv (map, op, peak-memory limit in bytes), then raw.tsv (map, map bytes,
# op, contender, run, wall s, CPU s, peak KiB, output bytes). Plain POSIX awk (mawk is enough).

BEGIN {
    FS = "\t"
    MIB = 1048576
    LIMIT_MAP = "limit-2GiB"
}

FNR == NR {
    limit[$1, $2] = $3
    next
}

{
    if (!($1 in bytes)) {
        order[++maps] = $1
        bytes[$1] = $2
    }
    key = $1 SUBSEP $3 SUBSEP $4
    wall[key, $5] = $6
    cpu[key, $5] = $7
    rss[key, $5] = $8
    out[key] = $9
    if ($5 > runs[$1, $3]) {
        runs[$1, $3] = $5
    }
}

# Sorts a[1..n] in place; n is small.
function sort_values(a, n,    i, j, v) {
    for (i = 2; i <= n; i++) {
        v = a[i]
        for (j = i - 1; j >= 1 && a[j] > v; j--) {
            a[j + 1] = a[j]
        }
        a[j + 1] = v
    }
}

# Fills stat["median"], stat["min"], stat["max"] from v[1..n].
function summarise(v, n, stat,    mid) {
    sort_values(v, n)
    mid = int((n + 1) / 2)
    stat["median"] = (n % 2 == 1) ? v[mid] : (v[mid] + v[mid + 1]) / 2
    stat["min"] = v[1]
    stat["max"] = v[n]
}

# "median (min–max)", or the single value after one run.
function spread(stat, n, format) {
    if (n == 1) {
        return sprintf(format, stat["median"])
    }
    return sprintf(format " (" format "–" format ")", stat["median"], stat["min"], stat["max"])
}

# One contender's wall time; its median is kept in wall_median.
function wall_time(m, op, who, format,    v, i, n, stat) {
    n = runs[m, op]
    for (i = 1; i <= n; i++) {
        v[i] = wall[m, op, who, i]
    }
    summarise(v, n, stat)
    wall_median = stat["median"]
    return spread(stat, n, format)
}

# mapcomp's figure over another contender's, run by run; the median is kept in ratio_median.
function ratio(table, m, op, other,    v, i, n, stat) {
    n = runs[m, op]
    for (i = 1; i <= n; i++) {
        v[i] = table[m, op, "mapcomp", i] / table[m, op, other, i]
    }
    summarise(v, n, stat)
    ratio_median = stat["median"]
    return spread(stat, n, "%.3f")
}

function peak(m, op, who,    i, top) {
    top = 0
    for (i = 1; i <= runs[m, op]; i++) {
        if (rss[m, op, who, i] + 0 > top) {
            top = rss[m, op, who, i] + 0
        }
    }
    return top
}

function verdict(ok) {
    return ok ? "PASS" : "FALLS SHORT"
}

function row(m, op,    mib, format, times, ratios, speed, peaks, sizes, lim, top) {
    mib = bytes[m] / MIB
    format = op == "compress" ? "%.2f" : "%.3f"
    times = wall_time(m, op, "floor", format) " | " wall_time(m, op, "zstd", format)
    times = wall_time(m, op, "mapcomp", format) " | " times
    if (op == "compress") {
        speed = sprintf("%.3f s/MiB", wall_median / mib)
        sizes = sprintf("%d / %d", out[m, op, "mapcomp"], out[m, op, "zstd"])
    } else {
        speed = sprintf("%.0f MiB/s", mib / wall_median)
        sizes = sprintf("%d", out[m, op, "mapcomp"])
    }
    ratios = ratio(wall, m, op, "floor")
    time_floor[m, op] = ratio_median
    ratios = ratios " | " ratio(cpu, m, op, "floor")
    cpu_floor[m, op] = ratio_median
    ratios = ratios " | " ratio(wall, m, op, "zstd")
    time_zstd[m, op] = ratio_median
    ratios = ratios " | " ratio(cpu, m, op, "zstd")
    cpu_zstd[m, op] = ratio_median
    top = peak(m, op, "mapcomp")
    lim = limit[m, op]
    memory_ok[m, op] = top * 1024 <= lim
    peaks = sprintf("%.1f / %.1f / %.1f", top / 1024, peak(m, op, "floor") / 1024,
                    peak(m, op, "zstd") / 1024)
    printf "| %s | %.1f | %s | %s | %s | %s | %.1f | %s | %d |\n", m, mib, times, ratios, speed,
           peaks, lim / MIB, sizes, runs[m, op]
}

function table(op, title, speed_head, size_head,    i, any) {
    for (i = 1; i <= maps; i++) {
        any = any || runs[order[i], op] > 0
    }
    if (!any) {
        return  # not timed in this run (bench/run.sh --decompress-only)
    }
    print "#### " title
    print ""
    print "| map | MiB | mapcomp s | floor s | zstd s | mapcomp / floor | CPU mapcomp / floor " \
          "| mapcomp / zstd | CPU mapcomp / zstd | mapcomp " speed_head \
          " | peak MiB mapcomp / floor / zstd | limit MiB | " size_head " | runs |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= maps; i++) {
        if (runs[order[i], op] > 0) {
            row(order[i], op)
        }
    }
    print ""
}

function compress_targets(m) {
    printf "- %s compress: %.3f × the floor (CPU %.3f; target ≤ 1.03): %s;" \
           " %.3f × zstd -19 (CPU %.3f; target < 1): %s; peak memory within limit: %s\n",
           m, time_floor[m, "compress"], cpu_floor[m, "compress"],
           verdict(time_floor[m, "compress"] <= 1.03), time_zstd[m, "compress"],
           cpu_zstd[m, "compress"], verdict(time_zstd[m, "compress"] < 1),
           verdict(memory_ok[m, "compress"])
}

function decompress_targets(m,    against_zstd) {
    if (m == LIMIT_MAP) {
        against_zstd = "not comparable: zstd -d leaves the all-zero body as a sparse hole"
    } else {
        against_zstd = verdict(time_zstd[m, "decompress"] <= 1)
    }
    printf "- %s decompress: %.3f × zstd -d (CPU %.3f; target ≤ 1): %s;" \
           " peak memory within limit: %s\n",
           m, time_zstd[m, "decompress"], cpu_zstd[m, "decompress"], against_zstd,
           verdict(memory_ok[m, "decompress"])
}

END {
    table("compress", "Compress (level 19)", "time", "output bytes mapcomp / zstd")
    table("decompress", "Decompress", "speed", "output bytes")
    print "Times are wall-clock seconds, median (min–max) over the runs. Ratios are taken run by" \
          " run (each mapcomp run against the other contender's run next to it), then the" \
          " median; the CPU ratios use user + system time, which a busy machine disturbs less" \
          " than wall time. The targets are judged on the wall-time ratios."
    print ""
    print "#### Targets"
    print ""
    for (i = 1; i <= maps; i++) {
        if (runs[order[i], "compress"] > 0) {
            compress_targets(order[i])
        }
        if (runs[order[i], "decompress"] > 0) {
            decompress_targets(order[i])
        }
    }
}
