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
  --only         run only the cases whose name holds TEXT
  --screenshots  also save web-page.png, web-page-320.png and web-page-dark.png in DIR
                 (Firefox's as web-page-firefox.png and so on)
Exit status: 0 all passed, 1 a case failed, 77 skipped (and why, on standard output).
"""

import argparse
import functools
import hashlib
import json
import http.server
import os
import pathlib
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zipfile

SKIPPED = 77
HEADER = 2048
MAX_MAP_SIZE = 2147483647
HEAD, FOOT = 0x68656164, 0x666F6F74
DEMO_HEAD, DEMO_FOOT = 0x45686564, 0x47666F74
MARKER = 0x861A0000
# As the black-box suite: room for the tool to start, not for a 96 MiB buffer.
SMALL_ADDRESS_SPACE = 48 << 20
BIG_MAP = 96 << 20
# Enough for a 2 GiB map to be read, not for its compressed image beside it.
PAGE_CEILING_ADDRESS_SPACE = 3 << 30

# Put in front of the worker's source: the browser then refuses the module any memory beyond its
# first 16 MiB, as a browser short of memory would.
NO_GROWTH = "WebAssembly.Memory.prototype.grow = () => { throw new RangeError('no memory'); };\n"
# A map restored in pieces, and what the module's memory may grow to while it does: room for the
# compressed map and two windows, far from room for the map itself.
STREAMED_MAP = 600 << 20
STREAMED_HEAP = 64 << 20


def heap_capped_at(limit):
    """Put in front of the worker's source: the module's memory grows to `limit` bytes, no more."""
    return ("{ const grow = WebAssembly.Memory.prototype.grow;"
            " WebAssembly.Memory.prototype.grow = function (pages) {"
            f"   if (this.buffer.byteLength + pages * 65536 > {limit})"
            "     throw new RangeError('no memory');"
            "   return grow.call(this, pages); }; }\n")


def skip(reason, required):
    if required:
        print(f"web page test cannot run: {reason}")
        sys.exit(1)
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


# ---- maps -----------------------------------------------------------------------------------


def put32(image, offset, value):
    image[offset:offset + 4] = struct.pack("<I", value & 0xFFFFFFFF)


def header(layout="standard", version=7, size=0, lua=0):
    h = bytearray(HEADER)
    if layout == "standard":
        put32(h, 0x000, HEAD)
        put32(h, 0x004, version)
        put32(h, 0x008, size)
        h[0x020:0x020 + 18] = b"levels\\test\\pages"
        h[0x040:0x040 + 5] = b"pages"
        put32(h, 0x310, lua)
        put32(h, 0x7FC, FOOT)
    else:
        put32(h, 0x2C0, DEMO_HEAD)
        h[0x2C8:0x2C8 + 5] = b"pages"
        put32(h, 0x588, version)
        h[0x58C:0x58C + 18] = b"levels\\test\\pages"
        put32(h, 0x5E8, size)
        put32(h, 0x5F0, DEMO_FOOT)
    return h


def body(size, seed=1):
    """Deterministic text that compresses well but not trivially."""
    words = [b"grass", b"water", b"stone", b"tree", b"sand", b"lava", b"snow", b"road"]
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += b"tile %d: %s %s\n" % (state % 9973, words[state % 8], words[(state >> 8) % 8])
    return bytes(out[:size])


def plain(layout="standard", version=7, lua=0, body_size=200_000, seed=1):
    b = body(body_size, seed)
    return bytes(header(layout, version, HEADER + len(b), lua)) + b


def offset_of_size(layout):
    return 0x008 if layout == "standard" else 0x5E8


class Maps:
    """Makes each map in a directory of its own; compressed ones come from the tool itself."""

    def __init__(self, root, cli):
        self.root = pathlib.Path(root)
        self.cli = cli
        self.count = 0
        self.lock = threading.Lock()  # both engines place maps at once

    def place(self, name, data):
        with self.lock:
            self.count += 1
            folder = self.root / f"map{self.count}"
        folder.mkdir()
        (folder / name).write_bytes(data)
        return folder / name

    def sparse(self, name, head, size):
        path = self.place(name, bytes(head))
        os.truncate(path, size)
        return path

    def packed_sparse(self, name, head, size):
        """The tool's compression of a map of `size` bytes that is `head` and then zeros."""
        plain_path = self.sparse("plain-" + name, head, size)
        subprocess.run([self.cli, "compress", plain_path.name], cwd=plain_path.parent,
                       check=True, capture_output=True)
        return self.place(name, plain_path.read_bytes())

    def restorable(self, name, size):
        """The tool's compression of a `size`-byte map whose body never repeats within a MiB,
        so that bytes out of place show, yet packs small and fast: each MiB is the one before
        turned round by another amount, behind its own number."""
        text = body(1 << 20, seed=50)
        path = self.place(name, b"")
        with open(path, "wb") as f:
            f.write(header(size=size))
            left, number = size - HEADER, 0
            while left > 0:
                turn = (number * 7919 + 13) % len(text)
                chunk = (b"%08d" % number + text[turn:] + text[:turn])[:left]
                f.write(chunk)
                left -= len(chunk)
                number += 1
        subprocess.run([self.cli, "compress", path.name], cwd=path.parent, check=True,
                       capture_output=True)
        return path

    def packed(self, data):
        with tempfile.TemporaryDirectory() as scratch:
            path = pathlib.Path(scratch) / "in.map"
            path.write_bytes(data)
            subprocess.run([self.cli, "compress", "in.map"], cwd=scratch, check=True,
                           capture_output=True)
            return bytearray(path.read_bytes())


# ---- the command-line tool ------------------------------------------------------------------


def limit_address_space(limit):
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def digest(path):
    """The SHA-256 of a file, read in pieces: outputs go up to 2 GiB."""
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(16 << 20):
            sha.update(block)
    return sha.hexdigest()


class CannotRunHere(Exception):
    """A case this machine or this build of the tool cannot run; the reason is the message."""


def starts_within(cli, address_space):
    """True when the tool starts at all under the cap: a sanitizer build reserves terabytes of
    address space before main, so there the memory-failure cases cannot be compared."""
    probe = subprocess.run([cli], capture_output=True, preexec_fn=limit_address_space(address_space))
    return probe.returncode == 1 and probe.stdout.startswith(b"Usage: ")


def run_cli(cli, verb, map_path, address_space=None, name=None):
    """Runs the tool on a copy of the map, named `name` (a relative path) or as the map, in place;
    returns (ordered lines, stdout lines, stderr lines, status, (size, SHA-256) of the map written
    or None)."""
    with tempfile.TemporaryDirectory() as scratch:
        name = name or map_path.name

        def fresh_copy():
            target = pathlib.Path(scratch) / name
            target.parent.mkdir(parents=True, exist_ok=True)
            if map_path.stat().st_size > 64 << 20:  # big ones are sparse: keep them so
                subprocess.run(["cp", "--sparse=always", str(map_path), str(target)], check=True)
            else:
                shutil.copyfile(map_path, target)
            return target

        preexec = limit_address_space(address_space) if address_space else None
        command = [cli, verb, name]
        target = fresh_copy()
        both = subprocess.run(command, cwd=scratch, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, preexec_fn=preexec)
        target = fresh_copy()
        apart = subprocess.run(command, cwd=scratch, capture_output=True, preexec_fn=preexec)
        assert both.returncode == apart.returncode, "the tool answered differently twice"
        output = (target.stat().st_size, digest(target)) if apart.returncode == 0 else None
        lines = lambda raw: raw.decode().splitlines()
        return (lines(both.stdout), lines(apart.stdout), lines(apart.stderr), apart.returncode,
                output)


# ---- the page -------------------------------------------------------------------------------


HERE = pathlib.Path(__file__).resolve().parent
# Where .ci/web.sh installs the driver and the checker (npm ci of tests/web/package-lock.json).
DEFAULT_MODULES = HERE.parent.parent / "build-web" / "test-npm" / "node_modules"
ENGINES = ("chromium", "firefox")
BROWSERS = {"chromium": ("/usr/bin/chromium", "chromium"),
            "firefox": ("/usr/bin/firefox-esr", "firefox-esr")}


class Browser:
    """One headless browser, run by browser.mjs (puppeteer-core): Chromium over its DevTools
    protocol, Firefox ESR over WebDriver BiDi. Every download lands in `downloads`."""

    def __init__(self, engine, modules, downloads, dark=False):
        self.engine = engine
        self.downloads = pathlib.Path(downloads)
        self.downloads.mkdir(parents=True, exist_ok=True)
        command = ["node", str(HERE / "browser.mjs"), "--engine", engine, "--modules",
                   str(modules), "--downloads", str(self.downloads)] + (["--dark"] if dark else [])
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=dict(os.environ, PUPPETEER_SKIP_DOWNLOAD="1"))
        self.version = self("engine")["version"]

    def __call__(self, op, **fields):
        self.process.stdin.write(json.dumps(dict(fields, op=op)) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"the {self.engine} driver stopped (status {self.process.wait()})")
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(f"{self.engine}: {op}: {answer['error']}")
        return answer["value"]

    def quit(self):
        try:
            self.process.stdin.close()
            self.process.wait(60)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


PARTIAL = (".part", ".crdownload")


class Page:
    def __init__(self, browser, url):
        self.browser = browser
        self.engine = browser.engine
        self.url = url
        self.downloads = browser.downloads
        self.count = 0

    def js(self, script, *args):
        """Runs `script` (a function body; arguments[i] are `args`) in the page; its value."""
        return self.browser("script", script=script, args=list(args))

    def js_async(self, script, *args, seconds=60):
        """As js(), but the value is what the script passes to arguments[arguments.length - 1]."""
        return self.browser("async_script", script=script, args=list(args), seconds=seconds)

    def open(self):
        self.browser("goto", url=self.url)
        self.wait_for(lambda: self.state() == "idle", 10, "the page to load")

    def state(self):
        return self.js("return document.body.dataset.state")

    def wait_for(self, condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out after {seconds} s waiting for {what}")

    def choose(self, *paths, selector="#map-file"):
        """A new choice, as a user makes it: the files replace the last ones."""
        self.browser("upload", selector=selector, paths=[str(p) for p in paths])

    def press(self, button):
        self.browser("click", selector=f"#{button}")

    def press_and_wait(self, button, seconds):
        """Presses the button and waits, inside the page, for its end state; returns the state
        and the milliseconds from the press to it. No polling, so the wait costs no CPU."""
        return self.js_async(
            "const done = arguments[arguments.length - 1];"
            "const ended = () => ['done', 'failed'].includes(document.body.dataset.state);"
            "const begun = performance.now();"
            "new MutationObserver((changes, observer) => {"
            "  if (!ended()) return;"
            "  observer.disconnect();"
            "  done([document.body.dataset.state, performance.now() - begun]);"
            "}).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });"
            "document.getElementById(arguments[0]).click();", button, seconds=seconds)

    def convert(self, path, verb, seconds=300):
        self.choose(path)
        state, _ = self.press_and_wait(verb, seconds)
        return state

    def rows(self):
        """Each map's row: name, state, lines as (stream, text), the download's name or None."""
        return self.js(
            "return [...document.querySelectorAll('.job')].map(row => {"
            "  const link = row.querySelector('a.download');"
            "  return { name: row.dataset.name, state: row.dataset.state,"
            "    lines: [...row.querySelectorAll('.stdout, .stderr')]"
            "      .map(e => [e.className, e.textContent]),"
            "    download: link && link.href.startsWith('blob:') ? link.download : null };"
            "})")

    def lines(self, row=0):
        return self.rows()[row]["lines"]

    def has_download(self):
        return self.js("return !!document.querySelector('.job a.download')")

    def text(self, selector):
        return self.js("return document.querySelector(arguments[0]).textContent", selector)

    def download(self, seconds=300, read=True, row=0, selector=None):
        """Saves a result as a user would (the row's link, or the element `selector`); returns
        its name, the name it was saved under and its bytes (its path, unless `read`). The file
        is read from disk: under the page's policy not even the test may fetch a blob: URL."""
        self.count += 1
        for left in self.downloads.iterdir():
            left.unlink()
        name = None
        if not selector:
            selector = f"#jobs > .job:nth-child({row + 1}) a.download"
            name = self.js("return document.querySelector(arguments[0]).download", selector)
        self.browser("click", selector=selector)
        seen = []

        def complete():
            files = list(self.downloads.iterdir())
            if len(files) != 1 or files[0].name.endswith(PARTIAL):
                seen.clear()
                return False
            # Firefox puts the final name down empty before the data: wait until it holds still.
            seen.append(files[0].stat().st_size)
            return len(seen) >= 3 and seen[-1] == seen[-3]

        self.wait_for(complete, seconds, "the download")
        (saved,) = self.downloads.iterdir()
        kept = self.downloads.parent / f"{self.downloads.name}-{self.count}"
        kept.mkdir()
        saved = saved.rename(kept / saved.name)
        return name, saved.name, saved.read_bytes() if read else saved

    def inject_worker(self, prefix):
        """Puts `prefix` in front of the source of later workers; None takes it away again."""
        self.js(
            "const s = document.getElementById('mapcomp-worker');"
            "if (s.dataset.original === undefined) s.dataset.original = s.textContent;"
            "s.textContent = (arguments[0] || '') + s.dataset.original;", prefix)


# ---- the cases ------------------------------------------------------------------------------


WATCH_PROGRESS = (
    "window.progressSeen = [];"
    "new MutationObserver(changes => {"
    "  for (const c of changes) {"
    "    if (c.target.tagName !== 'PROGRESS') continue;"
    "    window.progressSeen.push([c.target.value, c.target.max,"
    "      c.target.getAttribute('aria-label'),"
    "      c.target.parentElement.querySelector('.job-status').textContent]);"
    "  }"
    "}).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['value'] });")


def check_progress_rose(page, name):
    """The row's <progress> was named for the map and its value rose several times, within its
    maximum, with the terminal's status text beside it, short of 100 %; afterwards it is gone."""
    seen = page.js("return window.progressSeen")
    values = [value for value, _, _, _ in seen]
    assert len(seen) >= 3, f"the progress bar moved only {len(seen)} times: {seen}"
    assert values == sorted(values) and values[-1] > values[0], f"progress did not rise: {values}"
    assert all(value <= most for value, most, _, _ in seen), f"progress beyond its maximum: {seen}"
    assert {label for _, _, label, _ in seen} == {f"Progress of {name}"}, seen
    shape = re.compile(re.escape(f"Compressing {name}... ") +
                       r"(\d+) %(, about (\d+ s|\d+ min \d\d s|\d+ h \d\d min) left)?")
    texts = [text for _, _, _, text in seen]
    assert all(shape.fullmatch(text) for text in texts), f"status texts {texts}"
    percents = [int(shape.fullmatch(text)[1]) for text in texts]
    assert percents == sorted(percents) and percents[-1] > percents[0], f"percents {percents}"
    # The frame is still read back after the last step, as the terminal's line knows too.
    assert percents[-1] < 100, f"the status said 100 % while the map was converting: {percents}"
    assert not page.js("return document.querySelector('.job progress')"), \
        "the progress bar stays after the map is done"


def compare(page, cli, map_path, verb, address_space=None, starve=False, heap=None,
            seconds=300, watch_progress=False):
    """The page and the tool on the same map: same lines, streams, order, outcome and bytes."""
    if address_space and not starts_within(cli, address_space):
        raise CannotRunHere(f"{cli} does not start within {address_space} bytes of address space")
    order, out, err, status, output = run_cli(cli, verb, map_path, address_space)
    page.inject_worker(NO_GROWTH if starve else heap_capped_at(heap) if heap else None)
    if watch_progress:
        page.js(WATCH_PROGRESS)
    try:
        state = page.convert(map_path, verb, seconds)
    finally:
        page.inject_worker(None)
    if watch_progress:
        check_progress_rose(page, map_path.name)
    shown = page.lines()
    texts = [text for _, text in shown]
    assert texts == order, f"page lines {texts} but the tool printed {order}"
    assert [t for s, t in shown if s == "stdout"] == out, f"stdout: page {shown}, tool {out}"
    assert [t for s, t in shown if s == "stderr"] == err, f"stderr: page {shown}, tool {err}"
    assert all(s in ("stdout", "stderr") for s, _ in shown), f"stream classes {shown}"
    if status == 0:
        assert state == "done", f"the tool succeeded, the page ended {state}"
        name, saved_as, saved = page.download(seconds, read=False)
        assert name == map_path.name, f"download named {name!r}, map is {map_path.name!r}"
        assert saved_as == map_path.name, f"saved as {saved_as!r}"
        got = (saved.stat().st_size, digest(saved))
        saved.unlink()
        assert got == output, f"downloaded {got} differs from the tool's output {output}"
    else:
        assert state == "failed", f"the tool failed ({status}), the page ended {state}"
        assert not page.has_download(), "a download is offered after a failure"
    return order


def table(maps):
    """(case, map path, verb, options) for every map held against the tool."""
    std = plain()
    std_packed = maps.packed(std)
    demo = plain("demo", 6, seed=2)
    demo_packed = maps.packed(demo)
    lua = plain(lua=0x4C554101, seed=3)
    # Damage that every zstd decoder detects: a frame that stops short, and one whose magic
    # number is gone. (Damage inside Huffman-coded literals can slip through zstd's 64-bit fast
    # decoder yet not its 32-bit one; see the README.)
    lua_corrupt = maps.packed(lua)[:-100]
    corrupt = bytearray(std_packed)
    corrupt[HEADER:HEADER + 4] = b"\x00\x11\x22\x33"
    truncated = std_packed[:-1]
    wrong_size = bytearray(std_packed)
    put32(wrong_size, 0x008, len(std) + 1)
    no_size = bytearray(std_packed)
    put32(no_size, 0x008, 0)
    big_packed = bytearray(maps.packed(plain(body_size=4096)))
    put32(big_packed, 0x008, BIG_MAP)  # far more than the frame holds: only the size matters
    limit_packed = maps.packed_sparse("limit.map", header(size=MAX_MAP_SIZE), MAX_MAP_SIZE)
    bad_magic = bytearray(std)
    bad_magic[0:4] = b"HEAD"

    starved = {"address_space": SMALL_ADDRESS_SPACE, "starve": True}
    return [
        ("standard layout, version 7, compress", maps.place("standard.map", std), "compress", {}),
        ("standard layout, decompress", maps.place("standard.map", std_packed), "decompress", {}),
        ("standard layout, version 609, compress",
         maps.place("v609.map", plain(version=609, seed=4)), "compress", {}),
        ("demo layout, compress", maps.place("demo.map", demo), "compress", {}),
        ("demo layout, decompress", maps.place("demo.map", demo_packed), "decompress", {}),
        ("name with spaces and accents", maps.place("Carte d'été 2.map", std), "compress", {}),
        ("Lua warning, then progress", maps.place("lua.map", lua), "compress", {}),
        ("Lua warning, then a truncated frame", maps.place("lua.map", lua_corrupt),
         "decompress", {}),
        ("corrupt frame", maps.place("corrupt.map", corrupt), "decompress", {}),
        ("frame one byte short", maps.place("cut.map", truncated), "decompress", {}),
        ("wrong recorded size", maps.place("wrong.map", wrong_size), "decompress", {}),
        ("no recorded size", maps.place("nosize.map", no_size), "decompress", {}),
        ("header only, compress", maps.place("bare.map", header(size=HEADER)), "compress", {}),
        ("empty file", maps.place("empty.map", b""), "compress", {}),
        ("shorter than a header", maps.place("short.map", std[:1000]), "compress", {}),
        ("not a cache file", maps.place("magic.map", bad_magic), "compress", {}),
        ("Xbox map", maps.place("xbox.map", plain(version=5)), "compress", {}),
        ("version 6 not demo", maps.place("six.map", plain(version=6)), "compress", {}),
        ("MCC CEA map", maps.place("cea.map", plain(version=13)), "compress", {}),
        ("demo with version 7", maps.place("demo7.map", plain("demo", 7)), "compress", {}),
        ("unknown version", maps.place("v42.map", plain(version=42 | MARKER)), "decompress", {}),
        ("already compressed", maps.place("packed.map", std_packed), "compress", {}),
        ("not compressed", maps.place("plain.map", std), "decompress", {}),
        ("too large, refused unread", maps.sparse("huge.map", header(), MAX_MAP_SIZE + 1),
         "compress", {}),
        ("no memory to read", maps.sparse("big.map", header(), BIG_MAP), "compress", starved),
        # Both restore in pieces: the frame ends long before the size its header claims.
        ("recorded size beyond the frame, little memory", maps.place("small.map", big_packed),
         "decompress", starved),
        ("large map, restored in pieces in little memory",
         maps.restorable("pieces.map", STREAMED_MAP), "decompress",
         {"heap": STREAMED_HEAP, "seconds": 600}),
        ("largest map, decompress", limit_packed, "decompress", {"seconds": 600}),
        ("largest map, no memory for its image",
         maps.sparse("limit.map", header(size=MAX_MAP_SIZE), MAX_MAP_SIZE), "compress",
         {"address_space": PAGE_CEILING_ADDRESS_SPACE, "seconds": 600}),
    ]


# ---- sets of maps ---------------------------------------------------------------------------

# Logs, by the page's clock, each progress report a row shows: the first comes as its
# conversion starts, the last as it ends.
WATCH_ROWS = (
    "window.rowLog = [];"
    "new MutationObserver(changes => {"
    "  for (const c of changes) {"
    "    if (c.target.tagName !== 'PROGRESS') continue;"
    "    window.rowLog.push([c.target.closest('.job').dataset.name, performance.now()]);"
    "  }"
    "}).observe(document.getElementById('jobs'),"
    "           { subtree: true, attributes: true, attributeFilter: ['value'] });")


def converting_spans(log):
    """name: (first report, last report)."""
    spans = {}
    for name, at in log:
        first, _ = spans.get(name, (at, at))
        spans[name] = (first, at)
    return spans


def overlapped(log):
    spans = converting_spans(log).items()
    return any(a != b and start_a < end_b and start_b < end_a
               for a, (start_a, end_a) in spans for b, (start_b, end_b) in spans)


def saved_zip(page):
    """Presses #save-all; returns the zip's entries as (name, stored?, bytes), in order."""
    _, saved_as, saved = page.download(selector="#save-all", read=False)
    assert saved_as == "mapcomp-maps.zip", f"the zip was saved as {saved_as!r}"
    with zipfile.ZipFile(saved) as archive:
        assert archive.testzip() is None, "a zip entry fails its CRC"
        entries = [(info.filename, info.compress_type == zipfile.ZIP_STORED,
                    archive.read(info)) for info in archive.infolist()]
    saved.unlink()
    return entries


def compare_rows(page, cli, expected, verb, states=None):
    """Every row against the tool on its map: `expected` is (name shown, map path) in row order.
    Rows whose state `states` gives (by name) are only held to that state, with no lines and no
    download. Returns the bytes of every row the tool succeeded on, by name."""
    rows = page.rows()
    assert [r["name"] for r in rows] == [name for name, _ in expected], rows
    results = {}
    for index, ((name, path), row) in enumerate(zip(expected, rows)):
        if states and name in states:
            assert row["state"] == states[name], f"{name}: {row['state']}, not {states[name]}"
            assert row["lines"] == [] and row["download"] is None, row
            continue
        order, out, err, status, output = run_cli(cli, verb, path, name=name)
        shown = row["lines"]
        assert [text for _, text in shown] == order, f"{name}: page {shown}, tool {order}"
        assert [t for s, t in shown if s == "stdout"] == out, f"{name}: stdout {shown}, {out}"
        assert [t for s, t in shown if s == "stderr"] == err, f"{name}: stderr {shown}, {err}"
        if status != 0:
            assert row["state"] == "failed" and row["download"] is None, row
            continue
        assert row["state"] == "done", f"{name}: the tool succeeded, the row is {row['state']}"
        offered, saved_as, data = page.download(row=index)
        base = name.rsplit("/", 1)[-1]
        assert offered == base and saved_as == base, f"{name}: offered as {offered}, {saved_as}"
        assert (len(data), hashlib.sha256(data).hexdigest()) == output, f"{name}: other bytes"
        results[name] = data
    return results


def check_zip(page, results):
    """The zip holds exactly the finished maps, stored, named with their folders, byte for byte
    as their rows offered them."""
    entries = saved_zip(page)
    assert [name for name, _, _ in entries] == list(results), [e[0] for e in entries]
    assert all(stored for _, stored, _ in entries), "an entry is compressed again"
    for name, _, data in entries:
        assert data == results[name], f"the zip's {name} differs from its row's download"


def drain_network_log(page):
    """Every URL the page asked for since the last call."""
    return page.browser("requests")


def check_no_network(page):
    """Only the page's own file and blob: URLs were asked for since the log was last drained."""
    asked = drain_network_log(page)
    outside = [url for url in asked if not url.startswith(("file:", "blob:", "data:"))]
    assert not outside, f"the page asked the network for {outside}"


def needs_two_processors(page):
    cores = page.js("return navigator.hardwareConcurrency")
    if cores < 2:
        raise CannotRunHere(f"the browser reports {cores} processor: nothing can overlap")


def check_set(page, maps, cli, verb, named):
    """Five maps chosen at once, converted side by side; each row is what the tool says and
    writes for its map, the zip holds the rows' results, and nothing went to the network."""
    needs_two_processors(page)
    page.open()
    drain_network_log(page)
    page.choose(*(path for _, path in named))
    page.js(WATCH_ROWS)
    state, _ = page.press_and_wait(verb, 300)
    results = compare_rows(page, cli, named, verb)
    assert state == ("done" if len(results) == len(named) else "failed"), f"the set ended {state}"
    if verb == "compress":  # restoring these takes milliseconds: too short to see together
        log = page.js("return window.rowLog")
        assert overlapped(log), f"no two maps converted at once: {converting_spans(log)}"
    check_zip(page, results)
    check_no_network(page)


def set_of_five(maps, verb):
    std = plain(body_size=1 << 20, seed=11)
    demo = plain("demo", 6, body_size=1 << 20, seed=12)
    lua = plain(lua=0x4C554101, seed=13)
    if verb == "compress":
        return [("std.map", maps.place("std.map", std)),
                ("demo.map", maps.place("demo.map", demo)),
                ("lua.map", maps.place("lua.map", lua)),
                ("already.map", maps.place("already.map", maps.packed(std))),
                ("v609.map", maps.place("v609.map", plain(version=609, seed=14)))]
    corrupt = maps.packed(std)
    corrupt[HEADER:HEADER + 4] = b"\x00\x11\x22\x33"
    return [("std.map", maps.place("std.map", maps.packed(std))),
            ("demo.map", maps.place("demo.map", maps.packed(demo))),
            ("lua.map", maps.place("lua.map", maps.packed(lua))),
            ("plain.map", maps.place("plain.map", std)),
            ("corrupt.map", maps.place("corrupt.map", corrupt))]


# Builds, from files the test's own input holds, the entries a browser gives for a dropped
# folder, and drops it on the page.
DROP_FOLDER = """
const [paths] = arguments;
const files = [...document.getElementById('test-files').files];
const folder = (fullPath) => ({
  isDirectory: true, isFile: false, name: fullPath.split('/').pop(), fullPath, children: [],
  createReader() {
    let given = false;
    return { readEntries: (ok) => setTimeout(() => { ok(given ? [] : this.children); given = true; }) };
  },
});
const root = folder('/' + paths[0].split('/')[0]);
const folders = { [root.fullPath]: root };
paths.forEach((path, i) => {
  const parts = path.split('/');
  let into = root;
  for (let depth = 2; depth < parts.length; depth++) {
    const at = '/' + parts.slice(0, depth).join('/');
    if (!folders[at]) { folders[at] = folder(at); into.children.push(folders[at]); }
    into = folders[at];
  }
  into.children.push({ isFile: true, isDirectory: false, name: parts[parts.length - 1],
                       fullPath: '/' + path, file: (ok) => ok(files[i]) });
});
const drop = new Event('drop', { bubbles: true, cancelable: true });
Object.defineProperty(drop, 'dataTransfer', { value: { items: [{ webkitGetAsEntry: () => root }],
                                                       files: [] } });
document.body.dispatchEvent(drop);
"""


def check_folder(page, maps, cli):
    """A dropped folder gives its maps, whatever the case of .map, in its subfolders too, and says
    how many other files it left out; rows, lines and zip entries carry the folder path."""
    page.open()
    top = maps.root / f"dropped-{page.engine}"
    contents = {"levels/E1M1.map": plain(seed=15), "levels/notes.txt": b"not a map",
                "levels/sub/E1M2.MAP": plain("demo", 6, seed=16),
                "levels/sub/deeper/readme": b"nor this"}
    for relative, data in contents.items():
        (top / relative).parent.mkdir(parents=True, exist_ok=True)
        (top / relative).write_bytes(data)
    page.js(
        "const i = document.createElement('input');"
        "Object.assign(i, { type: 'file', multiple: true, id: 'test-files', hidden: true });"
        "document.body.append(i);")
    page.choose(*(top / relative for relative in contents), selector="#test-files")
    page.js(DROP_FOLDER, list(contents))
    page.wait_for(lambda: len(page.rows()) == 2, 10, "the folder's maps to be listed")
    chosen = page.text("#chosen")
    assert "2 other files were left out" in chosen, chosen
    state, _ = page.press_and_wait("compress", 120)
    assert state == "done", page.rows()
    named = [(name, top / name) for name in ("levels/E1M1.map", "levels/sub/E1M2.MAP")]
    check_zip(page, compare_rows(page, cli, named, "compress"))


def check_cancel_set(page, maps, cli):
    """Cancel with two maps done and two working: those two stop, and the finished ones can still
    be saved, alone and together."""
    needs_two_processors(page)
    page.open()
    quick = [(f"quick{i}.map", maps.place(f"quick{i}.map", plain(seed=20 + i))) for i in range(2)]
    slow = [(f"slow{i}.map", maps.place(f"slow{i}.map", plain(body_size=24 << 20, seed=30 + i)))
            for i in range(2)]
    page.choose(*(path for _, path in quick + slow))
    page.press("compress")
    states = lambda: [row["state"] for row in page.rows()]
    page.wait_for(lambda: states()[:3] == ["done", "done", "working"], 120,
                  "the quick maps to finish and a slow one to start")
    page.press("cancel")
    assert page.state() == "failed", page.state()
    cancelled = {name: "cancelled" for name, _ in slow}
    check_zip(page, compare_rows(page, cli, quick + slow, "compress", cancelled))
    time.sleep(1)
    assert states() == ["done", "done", "cancelled", "cancelled"], "a cancelled map went on"


def check_policy(page):
    """The page may not reach the network: a fetch is refused by its own policy."""
    result = page.js_async(
        "const done = arguments[arguments.length - 1];"
        "let violated = null;"
        "document.addEventListener('securitypolicyviolation',"
        " e => { violated = e.effectiveDirective; });"
        "fetch('http://127.0.0.1:9/').then(() => done('fetched'),"
        " () => setTimeout(() => done('refused by ' + violated), 200));")
    assert result == "refused by connect-src", result


def check_chosen_again(page, maps, cli):
    """The first chosen map is read before the press. Another map of the same size chosen in its
    place is the one converted, by a worker that read ahead or by the next one."""
    first = maps.place("first.map", plain(seed=31))
    second = maps.place("second.map", plain(seed=32))
    assert first.stat().st_size == second.stat().st_size
    page.choose(first)
    time.sleep(1)  # time for the read ahead
    compare(page, cli, second, "compress")
    page.choose(first)
    time.sleep(1)
    compare(page, cli, second, "compress")


def check_cancel(page, maps, cli):
    """Cancel during a long compression: the worker stops, nothing is offered, and the next
    conversion runs in a fresh worker."""
    long_map = maps.place("long.map", plain(body_size=48 << 20, seed=5))
    page.choose(long_map)
    page.press("compress")
    page.wait_for(lambda: page.state() == "working", 10, "the page to start working")
    status_shown = "return document.querySelector('.job .job-status')?.textContent"
    page.wait_for(lambda: page.js(status_shown), 30, "the row's status")
    time.sleep(1.5)
    status = page.js(status_shown)
    assert status.startswith("Compressing long.map... "), f"no status in the row: {status!r}"
    assert page.state() == "working", "the long compression ended before Cancel"
    page.press("cancel")
    assert page.state() == "failed", page.state()
    assert page.rows()[0]["state"] == "cancelled", page.rows()
    assert page.lines() == [], page.lines()
    assert not page.has_download()
    time.sleep(1)
    assert page.state() == "failed" and page.lines() == [], "the cancelled worker went on"
    compare(page, cli, maps.place("after.map", plain(seed=6)), "compress")


def check_broken_module(page, maps):
    """A module that cannot start: the page says so and fails, instead of working for ever."""
    page.inject_worker(
        "WebAssembly.instantiate = () => Promise.reject(new Error('cannot start'));\n")
    try:
        state = page.convert(maps.place("broken.map", plain(seed=10)), "compress", 30)
    finally:
        page.inject_worker(None)
    assert state == "failed", state
    assert page.lines() == [] and not page.has_download(), page.lines()
    note = page.text(".job .job-note")
    assert "stopped unexpectedly" in note, note


def check_keyboard(page, maps):
    """Every control is reached with Tab and works with the keyboard alone."""
    page.open()
    page.choose(maps.place("keys.map", plain(seed=7)))
    focused = lambda: page.js("return document.activeElement.id")
    reached = []
    # Forward until Decompress, then back to Compress: past the last control Firefox takes the
    # focus out of the page, where Chromium goes round to the top.
    for _ in range(8):
        page.browser("key", key="Tab")
        reached.append(focused())
        if reached[-1] == "decompress":
            break
    for control in ("map-file", "compress", "decompress"):
        assert control in reached, f"Tab never reaches #{control}: {reached}"
    for _ in range(4):
        if focused() == "compress":
            break
        page.browser("key", key="Tab", shift=True)
    assert focused() == "compress", f"Shift+Tab does not go back to #compress: {focused()}"
    page.browser("key", key="Enter")
    page.wait_for(lambda: page.state() in ("done", "failed"), 120, "Enter on Compress")
    assert page.state() == "done", page.lines()
    focused = page.js("return document.activeElement.className")
    assert focused == "download", f"focus after success is on .{focused}"


def take_screenshots(page, maps, cli, folder):
    """A set in progress, wide; once it has ended, 320 px wide (dark: see check_dark)."""
    folder.mkdir(parents=True, exist_ok=True)
    page.open()
    named = [("E1M1.map", maps.place("E1M1.map", plain(lua=1, body_size=3 << 20, seed=9))),
             ("E1M2.map", maps.place("E1M2.map", plain(body_size=4 << 20, seed=18))),
             ("E1M3.map", maps.place("E1M3.map", plain("demo", 6, body_size=4 << 20, seed=19))),
             ("E1M4.map", maps.place("E1M4.map", maps.packed(plain(seed=21)))),
             ("E1M5.map", maps.place("E1M5.map", plain(body_size=2 << 20, seed=22)))]
    page.choose(*(path for _, path in named))
    page.press("compress")
    in_progress = ("return document.querySelector('.job[data-state=failed]') &&"
                   " [...document.querySelectorAll('.job progress')].filter(p => p.value > 0).length > 1")
    # Level 19 on a crowded machine: the first two maps alone may take minutes before the
    # refused one is reached.
    page.wait_for(lambda: page.js(in_progress), 600, "a set in progress")
    page.browser("screenshot", file=str(folder / f"web-page{suffix(page)}.png"))
    page.wait_for(lambda: page.state() in ("done", "failed"), 600, "the set to end")
    compare_rows(page, cli, named, "compress")
    page.browser("viewport", width=320, height=900)
    try:
        width = page.js("return document.documentElement.scrollWidth")
        page.browser("screenshot", file=str(folder / f"web-page-320{suffix(page)}.png"))
    finally:
        page.browser("viewport")
    assert width <= 320, f"at 320 px the page is {width} px wide"


def suffix(page):
    """Chromium's pictures are the ones doc/ shows; Firefox's are named for it."""
    return "" if page.engine == "chromium" else f"-{page.engine}"


# ---- accessibility --------------------------------------------------------------------------

# What the page is held to; axe's other findings (best practice) are printed, not failed.
WCAG = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]
AUDITED = WCAG + ["best-practice"]


def audit(page, state):
    """axe-core on the page as it is now: fails on any WCAG 2.1 A or AA violation, and prints
    the best-practice findings."""
    found = page.browser("audit", tags=AUDITED)
    failing = [v for v in found if set(v["tags"]) & set(WCAG)]
    advice = [v for v in found if v not in failing]
    report = [f"       axe, {page.engine}, {state}: {len(failing)} WCAG 2.1 A/AA violations; "
              f"best practice: {', '.join(v['id'] for v in advice) or 'nothing'}"]
    report += [f"         {v['id']} ({v['impact']}): {v['help']}: {'; '.join(v['nodes'])}"
               for v in advice]
    say("\n".join(report))
    assert not failing, "WCAG 2.1 A/AA violations in the " + state + " state:\n" + "\n".join(
        f"  {v['id']} ({v['impact']}): {v['help']}\n    " + "\n    ".join(v["nodes"])
        for v in failing)


def check_audit_states(page, maps):
    """The audit on each state a person meets: idle, maps chosen, working (progress bars),
    cancelled, done with one map failed, and that last one 320 px wide."""
    page.open()
    audit(page, "idle")
    long_map = maps.place("audit-long.map", plain(body_size=24 << 20, seed=40))
    page.choose(long_map, maps.place("audit-short.map", plain(body_size=1 << 20, seed=41)))
    audit(page, "choosing")
    page.press("compress")
    page.wait_for(lambda: page.js("return !!document.querySelector('.job progress[value]')"), 30,
                  "a progress bar")
    audit(page, "working")
    assert page.state() == "working", "the set ended before the audit of its progress"
    page.press("cancel")
    audit(page, "cancelled")
    page.choose(maps.place("audit-good.map", plain(seed=42)),
                maps.place("audit-bad.map", bytes(HEADER)))
    state, _ = page.press_and_wait("compress", 120)
    assert state == "failed" and [r["state"] for r in page.rows()] == ["done", "failed"], \
        page.rows()
    audit(page, "done with one map failed")
    page.browser("viewport", width=320, height=900)
    try:
        width = page.js("return document.documentElement.scrollWidth")
        audit(page, "320 px wide")
    finally:
        page.browser("viewport")
    assert width <= 320, f"at 320 px the page is {width} px wide"


def check_dark(dark, light, maps, screenshots):
    """In a browser that prefers the dark scheme, the page turns dark and passes the audit with a
    map done and one failed, as that shows every colour the rows use."""
    dark.open()
    background = dark.js("return getComputedStyle(document.body).backgroundColor")
    light.open()
    assert background != light.js("return getComputedStyle(document.body).backgroundColor"), \
        f"dark and light backgrounds are both {background}"
    dark.choose(maps.place("dark-good.map", plain(seed=43)),
                maps.place("dark-bad.map", bytes(HEADER)))
    state, _ = dark.press_and_wait("compress", 120)
    assert state == "failed", dark.rows()
    if screenshots:
        dark.browser("screenshot", file=str(screenshots / f"web-page-dark{suffix(dark)}.png"))
    audit(dark, "dark mode")


def served(page_path):
    """Serves the page's folder on the loopback address; returns (url, server)."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=str(page_path.parent))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}/{page_path.name}", server


SAYING = threading.Lock()


def say(text):
    """Prints whole lines: both engines run at once."""
    with SAYING:
        print(text, flush=True)


# Cases that read a 2 GiB map into the browser or restore a 600 MiB one: one engine at a time runs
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
        if args.only and args.only not in name:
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
    parser.add_argument("--only", help="run only the cases whose name holds this text")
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
