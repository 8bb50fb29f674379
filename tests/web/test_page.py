#!/usr/bin/python3
"""Drives the built mapcomp.html in headless Chromium and Firefox ESR and holds it to the
command-line tool.

For every map in the table the page converts it (picked through the file input, opened from
disk as file://), and the command-line tool built in the same tree runs `mapcomp <verb> <name>`
on a copy of the same map in a scratch directory. The page must show the same lines, in the
same order and on the same streams, reach `done` exactly when the tool succeeds, and offer for
download exactly the bytes the tool wrote.

Every case runs in both browsers, each driven by browser.mjs (puppeteer-core); the accessibility
audit (axe-core) runs in both too.

usage: test_page.py --page build-web/mapcomp.html --cli build/mapcomp [--require] [--only TEXT]
                    [--engine chromium|firefox] [--modules DIR] [--screenshots DIR]
  --require      fail instead of skipping when a browser, node, the node modules or the page is
                 missing
  --engine       run in this browser only (default: both, side by side)
  --modules      the node_modules of tests/web/package-lock.json (default:
                 build-web/test-npm/node_modules, where tests/web/install-modules.sh puts them)
  --only         run only the cases whose name holds TEXT (may be given more than once)
  --screenshots  also save web-page.png, web-page-320.png and web-page-dark.png in DIR
                 (Firefox's as web-page-firefox.png and so on)
Exit status: 0 all passed, 1 a case failed, 77 skipped (and why, on standard output).
"""

import argparse
import functools
import os
import pathlib
import shutil
import sys
import tempfile
import threading
import time
import traceback

from case_access import check_audit_states, check_dark, check_keyboard, take_screenshots
from case_conversions import compare, table
from case_lifecycle import (check_broken_module, check_cancel, check_changed_after_chosen,
                            check_chosen_again, check_policy)
from case_sets import check_cancel_set, check_folder, check_set, set_of_five
from harness import (BROWSERS, DEFAULT_MODULES, ENGINES, SAYING, Browser, CannotRunHere, Page,
                     say, served, skip)
from maps import Maps, plain

# Cases that read a 2 GiB map into the browser or restore a 1 GiB one: one engine at a time runs
# them, so the machine holds one such map (and its image) at once.
BIG = threading.Lock()


def run_engine(engine, args, maps, cases, work, tally):
    """Every case in one engine: one browser for all of them, and one more that prefers the dark
    scheme for the dark case."""
    browser = Browser(engine, args.modules, work / f"downloads-{engine}")
    page = Page(browser, args.page.resolve().as_uri())
    say(f"--- {engine} {browser.version}")
    dark = None

    def run(name, check):
        if args.only and not any(text in name for text in args.only):
            return
        started = time.monotonic()
        outcome = "failed"
        try:
            if "largest map" in name or "large map" in name:
                with BIG:
                    check()
            else:
                check()
            outcome = "passed"
            say(f"ok     {name} ({engine}, {time.monotonic() - started:.1f} s)")
        except CannotRunHere as reason:
            outcome = "skipped"
            say(f"skip   {name} ({engine}): {reason}")
        except Exception:  # a case's failure is reported, and the next case still runs
            say(f"FAILED {name} ({engine})\n{traceback.format_exc()}")
        finally:
            with SAYING:
                tally[outcome] += 1
            try:
                if page.state() == "working":
                    page.press("cancel")
            except Exception:
                pass

    def dark_mode():
        nonlocal dark
        dark = Page(Browser(engine, args.modules, work / f"downloads-{engine}-dark", dark=True),
                    page.url)
        check_dark(dark, page, maps, args.screenshots)

    try:
        page.open()
        run("policy forbids network connections", lambda: check_policy(page))
        for name, path, verb, options in cases["table"]:
            run(f"{name} ({verb} {path.name})",
                functools.partial(compare, page, maps.cli, path, verb, **options))
        run("a map chosen in place of another", lambda: check_chosen_again(page, maps, maps.cli))
        run("a map changed after it was chosen", lambda: check_changed_after_chosen(page, maps))
        run("cancel during a long compression", lambda: check_cancel(page, maps, maps.cli))
        for verb in ("compress", "decompress"):
            run(f"five maps at once ({verb})",
                functools.partial(check_set, page, maps, maps.cli, verb, cases[verb]))
        run("a dropped folder's maps", lambda: check_folder(page, maps, maps.cli))
        run("cancel mid-set keeps the finished maps", lambda: check_cancel_set(page, maps, maps.cli))
        run("progress rises during a multi-MiB compression",
            lambda: compare(page, maps.cli, maps.place("rising.map", plain(body_size=6 << 20,
                                                                            seed=17)),
                            "compress", watch_progress=True))
        run("module that cannot start", lambda: check_broken_module(page, maps))
        run("keyboard alone", lambda: check_keyboard(page, maps))
        run("accessibility audit: idle, choosing, working, cancelled, one failed, 320 px",
            lambda: check_audit_states(page, maps))
        run("accessibility audit: dark mode", dark_mode)

        if args.screenshots:
            run("screenshots: a set in progress, 320 px wide",
                lambda: take_screenshots(page, maps, maps.cli, args.screenshots))

        url, server = served(args.page.resolve())
        try:
            def over_http():
                page.url, file_url = url, page.url
                try:
                    page.open()
                    compare(page, maps.cli, maps.place("served.map", plain(seed=8)), "compress")
                finally:
                    page.url = file_url
            run("served by a web server", over_http)
        finally:
            server.shutdown()
    finally:
        browser.quit()
        if dark:
            dark.browser.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True, type=pathlib.Path)
    parser.add_argument("--cli", required=True, type=pathlib.Path)
    parser.add_argument("--require", action="store_true")
    parser.add_argument("--only", action="append",
                        help="run only the cases whose name holds this text (may be repeated)")
    parser.add_argument("--engine", action="append", choices=ENGINES,
                        help="run in this browser only (may be given twice; default: both)")
    parser.add_argument("--modules", type=pathlib.Path, default=DEFAULT_MODULES,
                        help="the node_modules npm ci installed from tests/web/package-lock.json")
    parser.add_argument("--screenshots", type=pathlib.Path,
                        help="also save the page's screenshots (wide, 320 px, dark) here")
    args = parser.parse_args()
    engines = args.engine or list(ENGINES)
    if args.screenshots:
        args.screenshots.mkdir(parents=True, exist_ok=True)

    if not args.page.is_file():
        skip(f"the page {args.page} is not built (sh scripts/build-web.sh)", args.require)
    if not os.access(args.cli, os.X_OK):
        skip(f"the command-line tool {args.cli} is not built", args.require)
    for engine in engines:
        program, package = BROWSERS[engine]
        if not os.access(program, os.X_OK):
            skip(f"{program} is not installed (apt-get install {package})", args.require)
    if not shutil.which("node"):
        skip("node is not installed (apt-get install nodejs)", args.require)
    if not (args.modules / "puppeteer-core").is_dir() or not (args.modules / "axe-core").is_dir():
        skip(f"puppeteer-core and axe-core are not installed in {args.modules} "
             "(sh tests/web/install-modules.sh)", args.require)

    work = pathlib.Path(tempfile.mkdtemp(prefix="mapcomp-web-test-"))
    tally = {"passed": 0, "failed": 0, "skipped": 0}
    try:
        maps = Maps(work / "maps", str(args.cli.resolve()))
        maps.root.mkdir()
        # Made once, for both engines: the largest maps take the tool a while to make.
        cases = {"table": table(maps), "compress": set_of_five(maps, "compress"),
                 "decompress": set_of_five(maps, "decompress")}
        # The engines side by side: each case waits mostly on one browser or the tool.
        def engine_run(engine):
            try:
                run_engine(engine, args, maps, cases, work, tally)
            except Exception:  # the browser did not start or its driver stopped
                say(f"FAILED {engine}\n{traceback.format_exc()}")
                with SAYING:
                    tally["failed"] += 1

        threads = [threading.Thread(target=engine_run, args=(engine,)) for engine in engines]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{tally['passed']} passed, {tally['failed']} failed, {tally['skipped']} skipped "
          f"({', '.join(engines)})")
    return 1 if tally["failed"] or not tally["passed"] else 0


if __name__ == "__main__":
    sys.exit(main())
