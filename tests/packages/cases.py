#!/usr/bin/python3
"""Writes the maps the package tests hold the npm and Python packages to, with the command-line
tool's answer for each: the map kinds the conformance cases use (both layouts in both directions,
the Lua warning, damaged frames, every refusal a map in memory can get).

usage: cases.py --cli build/mapcomp --out DIR

DIR/cases.json lists, for each case: "case" (what it is), "verb", "name" (the file name the tool
was given, which the packages use in their lines), "input" (the map, relative to DIR), "exit"
(the tool's exit status), "status" (the C library's status name the packages must give),
"lines" ([stream, text] in the order the tool printed them, newlines removed) and "output" (the
file the tool wrote, relative to DIR, or null).
"""

import argparse
import json
import pathlib
import shutil
import struct
import subprocess
import tempfile

HEADER = 2048
HEAD, FOOT = 0x68656164, 0x666F6F74
DEMO_HEAD, DEMO_FOOT = 0x45686564, 0x47666F74
MARKER = 0x861A0000


def put32(image, offset, value):
    image[offset:offset + 4] = struct.pack("<I", value & 0xFFFFFFFF)


def header(layout="standard", version=7, size=0, lua=0):
    h = bytearray(HEADER)
    if layout == "standard":
        put32(h, 0x000, HEAD)
        put32(h, 0x004, version)
        put32(h, 0x008, size)
        h[0x020:0x020 + 18] = b"levels\\test\\pages"
        put32(h, 0x310, lua)
        put32(h, 0x7FC, FOOT)
    else:
        put32(h, 0x2C0, DEMO_HEAD)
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


def run_tool(cli, verb, data, name):
    """The tool on a copy of `data` named `name`, in place: (status, [stream, text] lines in
    order, bytes written or None). Run twice: once with both streams on one pipe for the order,
    once apart to tell them."""
    with tempfile.TemporaryDirectory() as scratch:
        target = pathlib.Path(scratch) / name
        target.write_bytes(data)
        both = subprocess.run([cli, verb, name], cwd=scratch, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        target.write_bytes(data)
        apart = subprocess.run([cli, verb, name], cwd=scratch, capture_output=True)
        assert both.returncode == apart.returncode, "the tool answered differently twice"
        out, err = apart.stdout.decode().splitlines(), apart.stderr.decode().splitlines()
        lines = []
        for text in both.stdout.decode().splitlines():
            if out and out[0] == text:
                lines.append(["stdout", out.pop(0)])
            else:
                assert err and err[0] == text, f"{text!r} is on neither stream"
                lines.append(["stderr", err.pop(0)])
        written = target.read_bytes() if apart.returncode == 0 else None
        return apart.returncode, lines, written


def packed(cli, data):
    _, _, written = run_tool(cli, "compress", data, "in.map")
    return bytearray(written)


def table(cli):
    """(case, verb, name, map, status) for every case."""
    std = plain()
    std_packed = packed(cli, std)
    demo = plain("demo", 6, seed=2)
    lua = plain(lua=0x4C554101, seed=3)
    corrupt = bytearray(std_packed)
    corrupt[HEADER:HEADER + 4] = b"\x00\x11\x22\x33"
    wrong_size = bytearray(std_packed)
    put32(wrong_size, 0x008, len(std) + 1)
    no_size = bytearray(std_packed)
    put32(no_size, 0x008, 0)
    bad_magic = bytearray(std)
    bad_magic[0:4] = b"HEAD"
    return [
        ("standard layout, version 7, compress", "compress", "standard.map", std, "ok"),
        ("standard layout, decompress", "decompress", "standard.map", std_packed, "ok"),
        ("standard layout, version 609, compress", "compress", "v609.map",
         plain(version=609, seed=4), "ok"),
        ("demo layout, compress", "compress", "demo.map", demo, "ok"),
        ("demo layout, decompress", "decompress", "demo.map", packed(cli, demo), "ok"),
        ("name with spaces and accents", "compress", "Carte d'été 2.map", std, "ok"),
        ("Lua warning, then progress", "compress", "lua.map", lua, "ok"),
        ("Lua warning, then a truncated frame", "decompress", "lua.map",
         packed(cli, lua)[:-100], "could_not_decompress"),
        ("corrupt frame", "decompress", "corrupt.map", corrupt, "could_not_decompress"),
        ("frame one byte short", "decompress", "cut.map", std_packed[:-1],
         "could_not_decompress"),
        ("wrong recorded size", "decompress", "wrong.map", wrong_size, "could_not_decompress"),
        ("no recorded size", "decompress", "nosize.map", no_size, "invalid_uncompressed_size"),
        ("header only, compress", "compress", "bare.map", bytes(header(size=HEADER)),
         "invalid_uncompressed_size"),
        ("empty map", "compress", "empty.map", b"", "cannot_read_input"),
        ("shorter than a header", "compress", "short.map", std[:1000], "not_a_cache_file"),
        ("not a cache file", "compress", "magic.map", bad_magic, "invalid_header"),
        ("Xbox map", "compress", "xbox.map", plain(version=5), "xbox_map"),
        ("version 6 not demo", "compress", "six.map", plain(version=6), "version6_not_demo"),
        ("MCC CEA map", "compress", "cea.map", plain(version=13), "mcc_cea_map"),
        ("demo with version 7", "compress", "demo7.map", plain("demo", 7), "demo_wrong_version"),
        ("unknown version", "decompress", "v42.map", plain(version=42 | MARKER),
         "unknown_version"),
        ("already compressed", "compress", "packed.map", std_packed, "already_compressed"),
        ("not compressed", "decompress", "plain.map", std, "not_compressed"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, type=pathlib.Path)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()
    cli = str(args.cli.resolve())
    if args.out.exists():
        shutil.rmtree(args.out)
    args.out.mkdir(parents=True)
    cases = []
    for number, (case, verb, name, data, status) in enumerate(table(cli)):
        exit_status, lines, written = run_tool(cli, verb, data, name)
        assert (exit_status == 0) == (status == "ok"), f"{case}: the tool exited {exit_status}"
        entry = {"case": case, "verb": verb, "name": name, "input": f"{number}.in",
                 "exit": exit_status, "status": status, "lines": lines, "output": None}
        (args.out / entry["input"]).write_bytes(data)
        if written is not None:
            entry["output"] = f"{number}.out"
            (args.out / entry["output"]).write_bytes(written)
        cases.append(entry)
    (args.out / "cases.json").write_text(json.dumps(cases, indent=1, ensure_ascii=False))
    print(f"{len(cases)} cases in {args.out}")


if __name__ == "__main__":
    main()
