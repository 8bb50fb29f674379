"""Reaching and reading the page: the keyboard alone, the accessibility audit in each state, the
dark scheme, and the screenshots doc/ shows."""

from case_sets import compare_rows
from harness import say
from maps import HEADER, plain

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

