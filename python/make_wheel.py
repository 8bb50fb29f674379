#!/usr/bin/python3
"""Writes the Python package's wheel for one system: the package (python/mapcomp/) with the
shared library built for that system inside it.

usage: make_wheel.py --library FILE --version V --licence FILE --out DIR

The library decides the platform tag: a Linux library (ELF) gives manylinux_2_<y>_<machine>,
where 2.<y> is the newest glibc symbol version it asks for, and may need only the C library;
a Windows one (PE) gives win_amd64 and may import only Windows' own DLLs. The wheel is the same
bytes from the same inputs: its entries come in a fixed order with the time of
SOURCE_DATE_EPOCH (or 1980-01-01), fixed modes and a fixed compression level.
"""

import argparse
import base64
import hashlib
import io
import os
import pathlib
import re
import subprocess
import sys
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = HERE / "mapcomp"

# What a manylinux library may link besides itself (PEP 600 leaves the policy to auditwheel's
# lists; the library needs only the C library, so these are ample).
LINUX_SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                          "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
ELF_MACHINES = {62: "x86_64", 183: "aarch64"}
# Windows' own DLLs; anything else (the C++ runtime of mingw-w64, say) would be missing.
WINDOWS_SYSTEM_DLL = re.compile(r"(kernel32|user32|advapi32|shell32|ole32|bcrypt|ws2_32|"
                                r"msvcrt|ucrtbase|ntdll|api-ms-win-.*)\.dll", re.IGNORECASE)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def linux_tag(library: pathlib.Path, image: bytes) -> str:
    machine = ELF_MACHINES.get(int.from_bytes(image[18:20], "little"))
    if machine is None:
        sys.exit(f"{library}: an ELF library for a machine no wheel is made for")
    dynamic = run("readelf", "--dynamic", "--wide", str(library))
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    if not needed <= LINUX_SYSTEM_LIBRARIES:
        sys.exit(f"{library} needs {sorted(needed - LINUX_SYSTEM_LIBRARIES)}, which a wheel "
                 f"cannot count on")
    versions = run("readelf", "--version-info", "--wide", str(library))
    glibc = [tuple(map(int, found))
             for found in re.findall(r"Name: GLIBC_(\d+)\.(\d+)", versions)]
    major, minor = max(glibc, default=(2, 17))
    return f"manylinux_{major}_{minor}_{machine}"


def windows_tag(library: pathlib.Path, image: bytes) -> str:
    pe = int.from_bytes(image[0x3C:0x40], "little")
    if image[pe:pe + 4] != b"PE\0\0" or int.from_bytes(image[pe + 4:pe + 6], "little") != 0x8664:
        sys.exit(f"{library}: not an x86-64 Windows DLL")
    imports = re.findall(r"DLL Name: (\S+)", run("x86_64-w64-mingw32-objdump", "-p",
                                                 str(library)))
    foreign = [name for name in imports if not WINDOWS_SYSTEM_DLL.fullmatch(name)]
    if foreign:
        sys.exit(f"{library} imports {foreign}, which a wheel cannot count on")
    return "win_amd64"


def platform_of(library: pathlib.Path):
    """(platform tag, the library's name inside the package)."""
    image = library.read_bytes()
    if image[:4] == b"\x7fELF":
        return linux_tag(library, image), "libmapcomp.so.1"
    if image[:2] == b"MZ":
        return windows_tag(library, image), "mapcomp.dll"
    sys.exit(f"{library}: neither an ELF nor a PE library")


def metadata(version: str) -> str:
    readme = (HERE / "README.md").read_text(encoding="utf-8")
    return ("Metadata-Version: 2.1\n"
            "Name: mapcomp\n"
            f"Version: {version}\n"
            "Summary: Compresses and decompresses game map cache files with libmapcomp: the "
            "mapcomp command line's bytes and lines\n"
            "License: MIT\n"
            "Requires-Python: >=3.9\n"
            "Classifier: Programming Language :: Python :: 3\n"
            "Classifier: License :: OSI Approved :: MIT License\n"
            "Classifier: Typing :: Typed\n"
            "Description-Content-Type: text/markdown\n"
            "\n" + readme)


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def zip_time():
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    return time.gmtime(max(epoch, 315532800))[:6]  # a zip cannot say earlier than 1980


def write_wheel(out: pathlib.Path, version: str, tag: str, entries) -> pathlib.Path:
    """entries: (name, bytes, executable) in the order they go in; RECORD comes last."""
    info = f"mapcomp-{version}.dist-info"
    record = "".join(record_line(name, data) for name, data, _ in entries)
    record += f"{info}/RECORD,,\n"
    entries = entries + [(f"{info}/RECORD", record.encode(), False)]
    when = zip_time()
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as wheel:
        for name, data, executable in entries:
            entry = zipfile.ZipInfo(name, date_time=when)
            entry.create_system = 3  # the modes below are Unix modes
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data, compresslevel=9)
    path = out / f"mapcomp-{version}-py3-none-{tag}.whl"
    path.write_bytes(buffer.getvalue())
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--licence", required=True, type=pathlib.Path)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()

    tag, library_name = platform_of(args.library)
    info = f"mapcomp-{args.version}.dist-info"
    wheel_text = ("Wheel-Version: 1.0\n"
                  "Generator: mapcomp make_wheel.py\n"
                  "Root-Is-Purelib: false\n"
                  f"Tag: py3-none-{tag}\n")
    entries = [
        ("mapcomp/__init__.py", (PACKAGE / "__init__.py").read_bytes(), False),
        (f"mapcomp/{library_name}", args.library.read_bytes(), True),
        ("mapcomp/py.typed", (PACKAGE / "py.typed").read_bytes(), False),
        (f"{info}/LICENSE", args.licence.read_bytes(), False),
        (f"{info}/METADATA", metadata(args.version).encode(), False),
        (f"{info}/WHEEL", wheel_text.encode(), False),
        (f"{info}/top_level.txt", b"mapcomp\n", False),
    ]
    args.out.mkdir(parents=True, exist_ok=True)
    print(f"Wrote {write_wheel(args.out, args.version, tag, entries)}")


if __name__ == "__main__":
    main()
