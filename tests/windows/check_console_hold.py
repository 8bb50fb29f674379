#!/usr/bin/env python3
"""Checks when mapcomp.exe keeps its console window open, under Wine.

A program Wine starts on a terminal gets a console of its own on that terminal, alone in it: as
when mapcomp.exe is double-clicked or run from Explorer. There a failure (the usage text too)
must wait for a key, with the prompt on the console, and a success must end by itself. In a cmd
session, or with any standard stream redirected, nothing may wait, and the streams must carry
exactly what the command line prints.

usage: check_console_hold.py --exe mapcomp.exe --cli build/mapcomp --prefix WINEPREFIX --work DIR
"""

import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import time

from wine_session import Checks, Wine, make_map, screen_text

PROMPT = b"Press any key to close this window."
# How long a waiting program must still be running after its prompt before the key is fed.
STILL_WAITING_SECONDS = 1.5
# A run that should not wait but does is ended after this long, and reported.
GIVE_UP_SECONDS = 60


class ConsoleRun:
    status = None
    screen = b""          # what the terminal showed, escape sequences removed
    out = b""             # standard output, when redirected to a file
    err = b""             # standard error, when redirected to a file
    waited = False        # still running STILL_WAITING_SECONDS after its prompt
    gave_up = False       # never ended by itself


def run_on_terminal(wine, words, cwd, redirect=(), feed_key=True):
    """Runs `wine <words>` on a new terminal, with the streams named in `redirect` ("in",
    "out", "err") sent to /dev/null or files instead."""
    out_path, err_path = os.path.join(cwd, ".out"), os.path.join(cwd, ".err")
    child, terminal = pty.fork()
    if child == 0:
        os.chdir(cwd)
        if "in" in redirect:
            os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
        for name, fd, path in (("out", 1, out_path), ("err", 2, err_path)):
            if name in redirect:
                os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), fd)
        os.execvpe("wine", ["wine", *words], wine.env)
    run = ConsoleRun()
    raw = b""
    started = time.monotonic()
    prompt_at = None
    while True:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                raw += os.read(terminal, 65536)
            except OSError:
                pass  # the terminal closed with the program
        done, wait_status = os.waitpid(child, os.WNOHANG)
        if done:
            run.status = os.waitstatus_to_exitcode(wait_status)
            break
        now = time.monotonic()
        if prompt_at is None and PROMPT in screen_text(raw):
            prompt_at = now
        if feed_key and prompt_at is not None and now - prompt_at >= STILL_WAITING_SECONDS:
            run.waited = True
            os.write(terminal, b"x")
            prompt_at = float("inf")
        if now - started > GIVE_UP_SECONDS:
            run.gave_up = True
            os.kill(child, 9)
            os.waitpid(child, 0)
            break
    os.close(terminal)
    run.screen = screen_text(raw)
    for name, path in (("out", out_path), ("err", err_path)):
        if name in redirect:
            with open(path, "rb") as f:
                setattr(run, name, f.read())
            os.remove(path)
    return run


def cli_lines(cli, args, cwd):
    """What the Linux build of the same tool prints, with Windows' line ends."""
    done = subprocess.run([cli, *args], cwd=cwd, capture_output=True, check=False)
    return done.returncode, done.stdout.replace(b"\n", b"\r\n"), done.stderr.replace(b"\n", b"\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("exe", "cli", "prefix", "work"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    wine = Wine(os.path.abspath(args.prefix))
    checks = Checks()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    exe = os.path.abspath(args.exe)
    cli = os.path.abspath(args.cli)
    plain = make_map()

    print("== a console of its own")
    for what, words, shown in (
            ("a failure", [exe, "compress", "missing.map"], b"Can't open input missing.map"),
            ("the usage text", [exe], b"Usage: mapcomp")):
        run = run_on_terminal(wine, words, work)
        checks.check(run.waited and not run.gave_up and run.status == 1 and shown in run.screen,
                     f"{what}: shown, then the prompt, the window waits, a key ends it with "
                     "status 1", repr(vars(run)))

    with open(os.path.join(work, "good.map"), "wb") as f:
        f.write(plain)
    run = run_on_terminal(wine, [exe, "compress", "good.map"], work, feed_key=False)
    checks.check(run.status == 0 and PROMPT not in run.screen and b"good.map: Compressed" in
                 run.screen, "a success shows its line and ends by itself, with no prompt",
                 repr(vars(run)))

    print("== a cmd session on the terminal")
    run = run_on_terminal(wine, ["cmd", "/c", exe, "compress", "missing.map"], work,
                          feed_key=False)
    checks.check(run.status == 1 and not run.gave_up and PROMPT not in run.screen,
                 "a failure ends at once with status 1, no prompt", repr(vars(run)))

    print("== redirected streams")
    for name, map_bytes in (("missing.map", None), ("good.map", plain)):
        for redirect in (("out", "err"), ("in",), ("out",), ("err",), ("in", "out", "err")):
            for folder in (os.path.join(work, "cli"), work):
                os.makedirs(folder, exist_ok=True)
                if map_bytes is not None:
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(map_bytes)
            status, out, err = cli_lines(cli, ["compress", name], os.path.join(work, "cli"))
            run = run_on_terminal(wine, [exe, "compress", name], work, redirect, feed_key=False)
            label = f"compress {name}, {'+'.join(redirect)} redirected"
            checks.check(run.status == status and not run.gave_up and PROMPT not in run.screen,
                         f"{label}: status {status}, no wait, no prompt", repr(vars(run)))
            if "out" in redirect:
                checks.equal(run.out, out, f"{label}: standard output byte for byte")
            if "err" in redirect:
                checks.equal(run.err, err, f"{label}: standard error byte for byte")

    if checks.failures:
        print(f"{checks.failures} console check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
