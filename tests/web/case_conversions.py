"""One map at a time, held to the tool: the table of maps (layouts, refusals, damage, memory
limits, the largest maps) and the progress a row shows on the way."""

import re

from harness import CannotRunHere, digest, run_cli, starts_within
from maps import BIG_MAP, HEADER, MARKER, MAX_MAP_SIZE, header, plain, put32

# As the black-box suite: room for the tool to start, not for a 96 MiB buffer.
SMALL_ADDRESS_SPACE = 48 << 20
# Enough for a 2 GiB map to be read, not for its compressed image beside it.
PAGE_CEILING_ADDRESS_SPACE = 3 << 30

# Put in front of the worker's source: the browser then refuses the module any memory beyond its
# first 16 MiB, as a browser short of memory would.
NO_GROWTH = "WebAssembly.Memory.prototype.grow = () => { throw new RangeError('no memory'); };\n"
# A map restored in pieces, and what the module's memory may grow to while it does: its first
# 16 MiB, two windows of 8 MiB and a slice of the compressed map, far from room for either map.
STREAMED_MAP = 1 << 30
STREAMED_HEAP = 40 << 20


def heap_capped_at(limit):
    """Put in front of the worker's source: the module's memory grows to `limit` bytes, no more."""
    return ("{ const grow = WebAssembly.Memory.prototype.grow;"
            " WebAssembly.Memory.prototype.grow = function (pages) {"
            f"   if (this.buffer.byteLength + pages * 65536 > {limit})"
            "     throw new RangeError('no memory');"
            "   return grow.call(this, pages); }; }\n")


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
    """The row's <progress> was named for the map and its value rose several times, with the
    terminal's status text beside it, short of 100 %, the bar at the percent the text says;
    afterwards it is gone."""
    seen = page.js("return window.progressSeen")
    values = [value for value, _, _, _ in seen]
    assert len(seen) >= 3, f"the progress bar moved only {len(seen)} times: {seen}"
    assert values == sorted(values) and values[-1] > values[0], f"progress did not rise: {values}"
    assert {most for _, most, _, _ in seen} == {100}, f"the bar is not in percent: {seen}"
    assert {label for _, _, label, _ in seen} == {f"Progress of {name}"}, seen
    shape = re.compile(re.escape(f"Compressing {name}... ") +
                       r"(\d+) %(, about (\d+ s|\d+ min \d\d s|\d+ h \d\d min) left)?")
    texts = [text for _, _, _, text in seen]
    assert all(shape.fullmatch(text) for text in texts), f"status texts {texts}"
    percents = [int(shape.fullmatch(text)[1]) for text in texts]
    assert percents == sorted(percents) and percents[-1] > percents[0], f"percents {percents}"
    assert values == percents, f"the bar at {values} while its text said {percents}"
    # The frame is still read back after the last step, as the terminal's line knows too.
    assert percents[-1] < 100, f"the status said 100 % while the map was converting: {percents}"
    assert not page.js("return document.querySelector('.job progress')"), \
        "the progress bar stays after the map is done"


def check_page_against_tool(page, map_path, verb, seconds, watch_progress, tool):
    """Converts the map on the page; holds its lines, outcome and download to what the tool did
    (`tool`: as run_cli returns it)."""
    order, out, err, status, output = tool
    if watch_progress:
        page.js(WATCH_PROGRESS)
    state = page.convert(map_path, verb, seconds)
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


def compare(page, cli, map_path, verb, address_space=None, starve=False, heap=None,
            seconds=300, watch_progress=False):
    """The page and the tool on the same map: same lines, streams, order, outcome and bytes."""
    if address_space and not starts_within(cli, address_space):
        raise CannotRunHere(f"{cli} does not start within {address_space} bytes of address space")
    order, out, err, status, output = run_cli(cli, verb, map_path, address_space)
    prefix = NO_GROWTH if starve else heap_capped_at(heap) if heap else None
    if prefix:
        page.inject_worker(prefix)
    try:
        check_page_against_tool(page, map_path, verb, seconds, watch_progress,
                                (order, out, err, status, output))
    finally:
        if prefix:  # a fresh load of the page without it, once the rows are read
            page.inject_worker(None)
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

