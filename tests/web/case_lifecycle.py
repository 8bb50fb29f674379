"""The page's own life around a conversion: its network policy, a map chosen again, Cancel, and a
module that cannot start."""

import re

from case_conversions import compare
from maps import plain

# Put in front of the worker's source: a worker that reads a whole chosen File (which only the
# read ahead does; a conversion reads slices) tells the test so once it has its bytes.
READ_AHEAD_TAP = """{
  const read = FileReaderSync.prototype.readAsArrayBuffer;
  FileReaderSync.prototype.readAsArrayBuffer = function (blob) {
    const bytes = read.call(this, blob);
    if (blob instanceof File) self.postMessage({ testEvent: "read ahead " + blob.name });
    return bytes;
  };
}
"""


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
    page.inject_worker(READ_AHEAD_TAP)
    try:
        for _ in range(2):  # by the spare worker, then by one kept from the conversion before
            page.js("window.testEvents.length = 0")
            page.choose(first)
            page.wait_for(lambda: "read ahead first.map" in page.events(), 30,
                          "the first map to be read ahead")
            compare(page, cli, second, "compress")
    finally:
        page.inject_worker(None)


def check_changed_after_chosen(page, maps):
    """A map saved anew on disk after it was chosen is no longer read by the browser: its row says
    so in one line and offers nothing, and the map chosen with it still converts. The first chosen
    map is read before the press, so the second is the one changed."""
    kept = maps.place("kept.map", plain(seed=41))
    saved = maps.place("saved.map", plain(seed=42))
    page.inject_worker(READ_AHEAD_TAP)
    try:
        page.js("window.testEvents.length = 0")
        page.choose(kept, saved)
        page.wait_for(lambda: "read ahead kept.map" in page.events(), 30,
                      "the first map to be read ahead")
        saved.write_bytes(saved.read_bytes()[: saved.stat().st_size // 2])
        state, _ = page.press_and_wait("compress", 300)
        rows = {row["name"]: row for row in page.rows()}
    finally:
        page.inject_worker(None)  # loads the page afresh
    assert state == "failed", state
    assert rows["kept.map"]["state"] == "done", rows
    assert rows["saved.map"]["state"] == "failed" and rows["saved.map"]["download"] is None, rows
    # Firefox fails the read of a truncated file with an error that does not say the file
    # changed, so the page can only word it as a failed read there; still one line, no file.
    said = rows["saved.map"]["lines"]
    changed = [["stderr", "saved.map changed after it was chosen; choose it again"]]
    unreadable = [["stderr", "Can't read saved.map"]]
    assert said == changed or (page.engine == "firefox" and said == unreadable), said


def check_cancel(page, maps, cli):
    """Cancel during a long compression: the worker stops, nothing is offered, and the next
    conversion runs in a fresh worker."""
    long_map = maps.place("long.map", plain(body_size=48 << 20, seed=5))
    page.choose(long_map)
    page.press("compress")
    page.wait_for(lambda: page.state() == "working", 10, "the page to start working")
    status_shown = "return document.querySelector('.job .job-status')?.textContent || ''"
    under_way = re.compile(r"Compressing long\.map\.\.\. ([1-9]\d*) %.*")
    page.wait_for(lambda: under_way.fullmatch(page.js(status_shown)), 120,
                  "the row's status to show the compression under way")
    assert page.state() == "working", "the long compression ended before Cancel"
    page.press("cancel")
    assert page.state() == "failed", page.state()
    assert page.rows()[0]["state"] == "cancelled", page.rows()
    assert page.lines() == [], page.lines()
    assert not page.has_download()
    changed = page.quiet_for(1)
    assert changed == [], f"the cancelled worker went on: {changed}"
    assert page.state() == "failed" and page.lines() == [], "the cancelled worker went on"
    compare(page, cli, maps.place("after.map", plain(seed=6)), "compress")


def check_broken_module(page, maps):
    """A module that cannot start: the page says so and fails, instead of working for ever."""
    page.inject_worker(
        "WebAssembly.instantiate = () => Promise.reject(new Error('cannot start'));\n")
    try:
        state = page.convert(maps.place("broken.map", plain(seed=10)), "compress", 30)
        assert state == "failed", state
        assert page.lines() == [] and not page.has_download(), page.lines()
        note = page.text(".job .job-note")
        assert "stopped unexpectedly" in note, note
    finally:
        page.inject_worker(None)

