"""Several maps at once: a set converted side by side, a dropped folder, Save all as a zip, and
Cancel part way through a set."""

import hashlib
import time
import zipfile

from harness import CannotRunHere, run_cli
from maps import HEADER, plain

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

