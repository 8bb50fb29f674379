#!/usr/bin/python3
"""Times the web page in headless Chromium (or Firefox ESR), for bench/run.sh and by hand.

  page_timing.py time --page mapcomp.html --out page.tsv [--runs N] [--label NAME]
                      OP MAP EXPECTED [OP MAP EXPECTED ...]
      Converts MAP with the page (OP: compress or decompress), from pressing the button to the
      page's end state, N times; the first run's download must be the bytes of EXPECTED (what
      the command line wrote). A refusal (memory running out, say) is recorded, not fatal.
      Appends to page.tsv: name (--label, else the map's), the uncompressed map's size, op, run,
      wall seconds, the browser's CPU seconds, state, output size, the last line.
  page_timing.py set --page mapcomp.html --cli build/mapcomp [--runs N] [--engine E] OP MAP...
      Converts the maps together, N times (default 5) in pairs: `xargs -P <processors>` running
      `mapcomp OP` once per map over fresh copies (wall time), then all chosen at once in the
      page, 3 s before the press as a person would (from pressing the button to the page's end
      state, by the page's own clock). The page's results must be the command line's bytes.
      Prints where the page's time went (its own timings per phase, summed over the maps), the
      medians, their ratio and the load average. --trace FILE (Chromium) also records the first
      run's performance trace and prints its busiest events. With one map, this is the single-map
      comparison.
  page_timing.py report --cli raw.tsv --page page.tsv
      The Markdown section: the page's medians next to the command line's, and the largest map
      the page converted each way.
"""

import argparse
import filecmp
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "web"))

PHASES = ("wait", "read", "copy in", "grow", "convert", "copy out", "offer")


def browser_cpu(driver):
    """User + system seconds so far of every process under the driver (the browser's, not the
    driver's own); on a shared machine this is steadier than wall time."""
    children = {}
    stats = {}
    for proc in pathlib.Path("/proc").iterdir():
        try:
            if proc.name.isdigit():
                fields = (proc / "stat").read_text().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(proc.name))
                stats[int(proc.name)] = int(fields[11]) + int(fields[12])
        except OSError:
            continue
    total, below = 0, list(children.get(driver, []))
    while below:
        pid = below.pop()
        total += stats.get(pid, 0)
        below += children.get(pid, [])
    return total / os.sysconf("SC_CLK_TCK")


def open_browser(args, work):
    from harness import DEFAULT_MODULES, Browser, Page  # the same browser set-up as the test

    browser = Browser(args.engine, args.modules or DEFAULT_MODULES, work / "downloads")
    return browser, Page(browser, pathlib.Path(args.page).resolve().as_uri())


def phases(page):
    """The page's own timings of the last set, per phase, summed over its maps (seconds)."""
    spent = page.js("return performance.getEntriesByType('measure')"
                    ".filter(m => m.name.startsWith('mapcomp '))"
                    ".map(m => [m.name.slice(8).split(':')[0], m.duration])")
    totals = dict.fromkeys(PHASES, 0.0)
    for phase, milliseconds in spent:
        totals[phase] += milliseconds / 1000
    return totals


def summarize_trace(path):
    """The busiest events of a Chromium performance trace, by thread: where the time went."""
    import json
    events = json.loads(path.read_text())
    events = events["traceEvents"] if isinstance(events, dict) else events
    threads = {(e["pid"], e["tid"]): e["args"]["name"] for e in events
               if e.get("ph") == "M" and e.get("name") == "thread_name"}
    totals = {}
    for e in events:
        if e.get("ph") == "X" and "dur" in e:
            key = (threads.get((e["pid"], e["tid"]), str(e["tid"])), e["name"])
            totals[key] = totals.get(key, 0) + e["dur"] / 1e6
    print(f"[trace] {path}: the busiest events (seconds, nested ones counted in their parents "
          f"too)", file=sys.stderr)
    for (thread, name), seconds in sorted(totals.items(), key=lambda kv: -kv[1])[:15]:
        print(f"[trace]   {seconds:8.3f}  {thread}: {name}", file=sys.stderr)


def time_jobs(args):
    jobs = [args.jobs[i:i + 3] for i in range(0, len(args.jobs), 3)]
    if not jobs or len(jobs[-1]) != 3:
        sys.exit("page_timing.py time: give OP MAP EXPECTED triples")
    work = pathlib.Path(tempfile.mkdtemp(prefix="mapcomp-page-bench-"))
    browser, page = open_browser(args, work)
    try:
        with open(args.out, "a") as out:
            for op, map_name, expected in jobs:
                path = pathlib.Path(map_name)
                for run in range(1, args.runs + 1):
                    page.open()
                    page.choose(path)
                    cpu_before = browser_cpu(browser.process.pid)
                    state, milliseconds = page.press_and_wait(op, 3600)
                    cpu = browser_cpu(browser.process.pid) - cpu_before
                    seconds = milliseconds / 1000
                    lines = page.lines()
                    last = lines[-1][1] if lines else ""
                    size = 0
                    if state == "done":
                        # The progress line gives the output's size: "... --> N bytes".
                        size = int(last.rsplit("--> ", 1)[1].split(" ")[0])
                        if run == 1:
                            _, _, saved = page.download(3600, read=False)
                            if not filecmp.cmp(saved, expected, shallow=False):
                                sys.exit(f"page_timing.py: the page's {op} of {path.name} "
                                         f"is not what the command line wrote")
                            saved.unlink()
                    # Both directions are filed under the uncompressed map's name and size
                    # (a refused decompression, whose result is unknown, under its own size),
                    # as bench/run.sh files mapcomp's.
                    whole = size if op == "decompress" and size else path.stat().st_size
                    out.write(f"{args.label or path.stem}\t{whole}\t{op}\t{run}\t{seconds:.3f}"
                              f"\t{cpu:.2f}\t{state}\t{size}\t{last}\n")
                    out.flush()
                    print(f"[page] {path.name} {op} run {run}: {seconds:.2f} s, {state}",
                          file=sys.stderr)
    finally:
        browser.quit()
        shutil.rmtree(work, ignore_errors=True)


def run_cli_set(cli, op, maps, folder):
    """Wall seconds of `xargs -P <processors>` over fresh copies of the maps in `folder`."""
    folder.mkdir()
    for path in maps:
        shutil.copyfile(path, folder / path.name)
    names = b"\0".join(path.name.encode() for path in maps)
    started = time.monotonic()
    subprocess.run(["xargs", "-0", "-P", str(os.cpu_count()), "-n", "1", str(cli), op],
                   input=names, cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def time_set(args):
    maps = [pathlib.Path(m).resolve() for m in args.maps]
    args.cli = pathlib.Path(args.cli).resolve()
    if len({path.name for path in maps}) != len(maps):
        sys.exit("page_timing.py set: the maps need different names")
    work = pathlib.Path(tempfile.mkdtemp(prefix="mapcomp-page-set-"))
    browser, page = open_browser(args, work)
    cli_walls, page_walls, page_phases = [], [], []
    loads = []
    try:
        for run in range(1, args.runs + 1):
            cli_out = work / f"cli{run}"
            cli_walls.append(run_cli_set(args.cli, args.op, maps, cli_out))
            page.open()
            # As a person would: the maps chosen, then a moment before the press.
            page.choose(*maps)
            time.sleep(3)
            loads.append(os.getloadavg()[0])
            if args.trace and run == 1:
                browser("trace_start", file=str(args.trace.resolve()))
            state, milliseconds = page.press_and_wait(args.op, 3600)
            if args.trace and run == 1:
                browser("trace_stop")
                summarize_trace(args.trace)
            if state != "done":
                sys.exit(f"page_timing.py set: the page ended {state}: {page.rows()}")
            page_walls.append(milliseconds / 1000)
            page_phases.append(phases(page))
            if run == 1:
                for index, path in enumerate(maps):
                    _, _, saved = page.download(3600, read=False, row=index)
                    if not filecmp.cmp(saved, cli_out / path.name, shallow=False):
                        sys.exit(f"page_timing.py set: the page's {path.name} is not the "
                                 f"command line's")
                    saved.unlink()
            shutil.rmtree(cli_out)
            spent = " ".join(f"{k} {v:.3f}" for k, v in page_phases[-1].items())
            print(f"[set] run {run}: page {page_walls[-1]:.2f} s, xargs {cli_walls[-1]:.2f} s, "
                  f"ratio {page_walls[-1] / cli_walls[-1]:.2f}; page's phases (s, summed over "
                  f"the maps): {spent}; load {loads[-1]:.1f}", file=sys.stderr)
    finally:
        browser.quit()
        shutil.rmtree(work, ignore_errors=True)

    # Columns: maps, bytes in all, operation, engine, runs, page s, xargs s, page / xargs, median
    # of each run's ratio, load average (1 min) as the runs began, then the page's phases.
    page_wall, cli_wall = statistics.median(page_walls), statistics.median(cli_walls)
    pair_ratio = statistics.median(p / c for p, c in zip(page_walls, cli_walls))
    total = sum(path.stat().st_size for path in maps)
    label = maps[0].name if len(maps) == 1 else f"{len(maps)} maps"
    spent = " / ".join(f"{statistics.median(run[phase] for run in page_phases):.2f}"
                       for phase in PHASES)
    print(f"| {label} | {total} | {args.op} | {args.engine} | {args.runs} | {page_wall:.2f} "
          f"| {cli_wall:.2f} | {page_wall / cli_wall:.2f} | {pair_ratio:.2f} "
          f"| {min(loads):.1f}–{max(loads):.1f} | {spent} |")


def report(args):
    cli = {}
    for row in open(args.cli):
        name, _, op, who, _, wall, cpu, *_ = row.rstrip("\n").split("\t")
        if who == "mapcomp":
            cli.setdefault((name, op), []).append((float(wall), float(cpu)))
    page, largest, refused = {}, {}, []
    for row in open(args.page):
        name, size, op, _, seconds, cpu, state, _, last = row.rstrip("\n").split("\t")
        if state == "done":
            page.setdefault((name, int(size), op), []).append((float(seconds), float(cpu)))
            largest[op] = max(largest.get(op, (0, "")), (int(size), name))
        else:
            refused.append((name, int(size), op, last))

    print("### In the browser")
    print()
    print("The page in headless Chromium (from pressing the button to the result offered: "
          "reading the file into the module, converting, making the download), next to "
          "`mapcomp` on the same map. Medians of wall time and of CPU time (user + system; for "
          "the page, of every browser process); ratio = page / mapcomp.")
    print()
    print("| map | bytes | operation | page s | mapcomp s | ratio | page CPU s | mapcomp CPU s "
          "| CPU ratio |")
    print("| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: |")

    def ratio(a, b):
        return f"{a / b:.2f}" if b else "-"

    for (name, size, op), runs in sorted(page.items(), key=lambda k: (k[0][1], k[0][2])):
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        theirs = cli.get((name, op), [])
        native = statistics.median(r[0] for r in theirs) if theirs else 0
        native_cpu = statistics.median(r[1] for r in theirs) if theirs else 0
        print(f"| {name} | {size} | {op} | {wall:.2f} | {native:.2f} | {ratio(wall, native)} "
              f"| {cpu:.2f} | {native_cpu:.2f} | {ratio(cpu, native_cpu)} |")
    print()
    for op in ("compress", "decompress"):
        if op in largest:
            size, name = largest[op]
            print(f"- Largest map the page converted ({op}): {name}, {size} bytes")
    for name, size, op, last in refused:
        print(f"- Refused ({op}, {name}, {size} bytes): `{last}`")
    print()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    timing = sub.add_parser("time")
    timing.add_argument("--page", required=True)
    timing.add_argument("--out", required=True)
    timing.add_argument("--runs", type=int, default=1)
    timing.add_argument("--label")
    timing.add_argument("jobs", nargs="+")
    for command in (timing,):
        command.add_argument("--engine", default="chromium", choices=("chromium", "firefox"))
        command.add_argument("--modules", type=pathlib.Path)
    together = sub.add_parser("set")
    together.add_argument("--page", required=True)
    together.add_argument("--cli", required=True)
    together.add_argument("--runs", type=int, default=5)
    together.add_argument("--engine", default="chromium", choices=("chromium", "firefox"))
    together.add_argument("--modules", type=pathlib.Path)
    together.add_argument("--trace", type=pathlib.Path,
                          help="Chromium only: write the first run's performance trace here")
    together.add_argument("op", choices=("compress", "decompress"))
    together.add_argument("maps", nargs="+")
    summary = sub.add_parser("report")
    summary.add_argument("--cli", required=True)
    summary.add_argument("--page", required=True)
    args = parser.parse_args()
    {"time": time_jobs, "set": time_set, "report": report}[args.command](args)


if __name__ == "__main__":
    main()
