"""What the Windows package checks share: running programs in a Wine prefix, Windows paths,
the registry, and small maps."""

import os
import re
import subprocess
import tempfile


class Wine:
    """Runs Windows programs in one Wine prefix, with Wine's own menu and file-type mirroring on
    the host turned off (an installed shortcut must not reach the machine running the test)."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")

    def run(self, words, cwd=None, timeout=120, stdin=subprocess.DEVNULL):
        """Runs `wine <words>` with every stream redirected; returns the CompletedProcess.
        The streams go to files, not pipes: Wine's own helpers (services, the desktop) may
        inherit them and outlive the program."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run(["wine", *words], cwd=cwd, env=self.env, stdin=stdin,
                                    stdout=out, stderr=err, timeout=timeout,
                                    check=False).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(words, status, out.read(), err.read())

    def text(self, words):
        """The standard output of a command that must succeed, as text without the CRs."""
        done = self.run(words)
        if done.returncode != 0:
            raise RuntimeError(f"wine {' '.join(words)} failed: {done.stderr!r}")
        return done.stdout.decode("utf-8", "replace").replace("\r", "")

    def unix_path(self, windows_path):
        return self.text_of(["winepath", "-u", windows_path])

    def text_of(self, words):
        done = subprocess.run(words, env=self.env, capture_output=True, check=True)
        return done.stdout.decode().strip()

    def expand(self, text):
        """`text` with its %VARIABLES% expanded by cmd."""
        return self.text(["cmd", "/c", f"echo {text}"]).strip()

    def reg_values(self, key):
        """The values of `key` as {name: (type, data)}, or None when the key is missing."""
        done = self.run(["reg", "query", key])
        if done.returncode != 0:
            return None
        return parse_reg_values(done.stdout.decode("utf-8", "replace"))

    def reg_tree(self, key):
        """Every key under `key` (itself included) with its values: {key: {name: (type, data)}}."""
        done = self.run(["reg", "query", key, "/s"])
        if done.returncode != 0:
            return {}
        tree = {}
        current = None
        for line in done.stdout.decode("utf-8", "replace").replace("\r", "").split("\n"):
            if line.startswith("HKEY_"):
                current = line.strip()
                tree[current] = {}
            elif current is not None:
                tree[current].update(parse_reg_values(line))
        return tree


VALUE_LINE = re.compile(r"^    (.+?)    (REG_[A-Z_]+)    ?(.*)$")


def parse_reg_values(text):
    values = {}
    for line in text.replace("\r", "").split("\n"):
        match = VALUE_LINE.match(line)
        if match:
            values[match.group(1)] = (match.group(2), match.group(3))
    return values


def windows_path(unix_path):
    """Wine's drive Z: is the host's root."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def make_map(lines=400):
    """A small standard-layout map, cache version 609, whose body compresses well."""
    body = b"".join(b"tile %d: grass grass water stone tree\n" % i for i in range(lines))
    header = bytearray(2048)
    header[0:4] = b"daeh"
    header[4:8] = (609).to_bytes(4, "little")
    header[8:12] = (2048 + len(body)).to_bytes(4, "little")
    header[32:39] = b"example"
    header[0x7FC:0x800] = b"toof"
    return bytes(header) + body


ANSI_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def screen_text(data):
    """What a console shows of the bytes Wine wrote to a terminal: escape sequences (cursor
    moves, which Wine uses for spaces too) and CRs dropped."""
    return ANSI_SEQUENCE.sub(b"", data.replace(b"\x1b[K\x1b[1C", b" ")).replace(b"\r", b"")


class Checks:
    """Counts failed checks and prints every check's outcome."""

    def __init__(self):
        self.failures = 0

    def check(self, condition, what, detail=""):
        if condition:
            print(f"ok: {what}")
        else:
            self.failures += 1
            print(f"FAILED: {what}" + (f"\n    {detail}" if detail else ""))
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, what, f"expected {expected!r}\n    got      {actual!r}")
