"""What every browser case shares: the browser and the page as a test drives them, the command-line
tool run on a copy of a map, and whole-line reporting while both engines run at once."""

import functools
import hashlib
import http.server
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77

def skip(reason, required):
    if required:
        print(f"web page test cannot run: {reason}")
        sys.exit(1)
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)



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


