"""The maps the browser cases convert: headers and bodies built here, compressed ones made by the
tool itself."""

import os
import pathlib
import re
import struct
import subprocess
import tempfile
import threading

HEADER = 2048
# The largest map the tool and the page take, where the tool's source names it.
MAX_MAP_SIZE = int(re.search(
    r"MAX_MAP_SIZE = (\d+);",
    (pathlib.Path(__file__).resolve().parents[2] / "header" / "cache_header.h").read_text())[1])
HEAD, FOOT = 0x68656164, 0x666F6F74
DEMO_HEAD, DEMO_FOOT = 0x45686564, 0x47666F74
MARKER = 0x861A0000
BIG_MAP = 96 << 20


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
        """A compressed map of `size` bytes, its frame written here by hand so that it is quick to
        make at any size: a window of 8 MiB, and for each MiB of the body a raw block of 128 KiB
        that never repeats (its number, then text turned round by another amount), so that
        bytes out of place show, then seven RLE blocks of a byte that changes from MiB to MiB.
        An eighth of it is read, all of it restored."""
        text = body(1 << 20, seed=50)
        twice = text + text
        block = 128 << 10
        path = self.place(name, b"")
        with open(path, "wb") as f:
            f.write(header(version=7 | MARKER, size=size))
            left = size - HEADER
            # Magic number; content size in 8 bytes, not single segment; window 2^(10 + 13).
            f.write(b"\x28\xB5\x2F\xFD\xC0" + bytes([13 << 3]) + struct.pack("<Q", left))
            number = 0
            while left > 0:
                turn = (number * 7919 + 13) % len(text)
                for index in range(8):
                    length = min(block, left)
                    left -= length
                    kind = 0 if index == 0 else 1  # raw, then RLE
                    f.write(struct.pack("<I", (length << 3) | (kind << 1) | (left == 0))[:3])
                    if kind == 0:
                        f.write((b"%08d" % number + twice[turn:turn + block])[:length])
                    else:
                        f.write(bytes([(number * 31 + index) & 0xFF]))
                    if left == 0:
                        break
                number += 1
        return path

    def packed(self, data):
        with tempfile.TemporaryDirectory() as scratch:
            path = pathlib.Path(scratch) / "in.map"
            path.write_bytes(data)
            subprocess.run([self.cli, "compress", "in.map"], cwd=scratch, check=True,
                           capture_output=True)
            return bytearray(path.read_bytes())

