#!/usr/bin/python3
"""Save to painted, for bench/run-live.sh: headless Chromium on the live preview, and a stylesheet
of the theme folder saved RUNS times with a new colour for the body's outline each time.

usage: live_driver.py LIVE_ADDRESS THEME_DIR STYLESHEET RUNS

Each save is timed from just before the file is written (this process's wall clock) to the first
frame the browser begins after the new colour is in the page's computed style (the page's clock:
the stylesheet's load event, then requestAnimationFrame). The two clocks are the same system
clock, read through different APIs: before each save the page's is read between two readings of
this one (five times: the shortest round trip counts), and the offset taken from the middle (the
error is under half that round trip, which is printed). Also timed: when the page's event stream delivered the pass's event. Prints one JSON
object: the samples in milliseconds.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import chromium  # noqa: E402

# In the page: the time of each event the live script counts, and of the first frame after a
# stylesheet that brings the wanted colour has loaded.
PROBE = """(() => {
  const now = () => performance.timeOrigin + performance.now();
  const b = window.__bench = { want: "", event: 0, applied: 0, painted: 0 };
  const live = window.__merrowickLive;
  let count = live.events;
  Object.defineProperty(live, "events", {
    get() { return count; },
    set(v) { count = v; if (!b.event) b.event = now(); },
  });
  const check = () => {
    if (b.applied || getComputedStyle(document.body).outlineColor !== b.want) return;
    b.applied = now();
    requestAnimationFrame(() => { b.painted = now(); });
  };
  new MutationObserver(ms => ms.forEach(m => m.addedNodes.forEach(n => {
    if (n.tagName === "LINK") n.addEventListener("load", check);
  }))).observe(document.documentElement, { childList: true, subtree: true });
  return true;
})()"""


def clock_offset(page, readings=5):
    """The page's clock minus this process's, in ms, from the reading with the shortest round
    trip; and its error bound (half that round trip)."""
    best = None
    for _ in range(readings):
        before = time.time()
        page_now = page.evaluate("performance.timeOrigin + performance.now()")
        after = time.time()
        trip = (after - before) * 1000
        if best is None or trip < best[1] * 2:
            best = (page_now - (before + after) / 2 * 1000, trip / 2)
    return best


def main():
    live, theme, stylesheet, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    why = chromium.missing()
    if why:
        sys.exit(why)
    path = os.path.join(theme, stylesheet)
    with open(path) as f:
        original = f.read()

    browser = chromium.Chromium()
    try:
        page = browser.page()
        page.navigate(live)
        if not page.wait_for("window.__merrowickLive && window.__merrowickLive.connected", 30):
            sys.exit("the live script did not connect")
        page.evaluate(PROBE)
        links = page.evaluate("document.querySelectorAll('link[rel=stylesheet]').length")
        samples = {"event": [], "applied": [], "painted": [], "clock_error": []}
        for i in range(runs + 1):
            colour = f"rgb({i % 256}, {(i * 7) % 256}, {200 - i % 100})"
            page.evaluate(f"Object.assign(window.__bench, {{ want: {json.dumps(colour)}, event: 0, applied: 0, painted: 0 }})")
            offset, error = clock_offset(page)
            saved = time.time() * 1000 + offset
            with open(path, "w") as f:
                # First: a generated stylesheet may end in the middle of a rule.
                f.write(f"body{{outline-color:{colour}}}\n" + original)
            done = page.wait_for("window.__bench.painted && window.__bench", 30, every=0.05)
            if not done:
                state = page.evaluate("JSON.stringify(window.__bench)") or "the page was loaded again"
                sys.exit(f"save {i}: {colour} never showed: {state}")
            b = done[1]  # (a reload would have taken window.__bench away: no answer, no sample)
            # The old stylesheet goes once the new one has loaded: wait for it, then a quiet moment.
            page.wait_for(f"document.querySelectorAll('link[rel=stylesheet]').length === {links}", 10)
            time.sleep(0.2)
            if i == 0:
                continue  # the first save warms the connections up
            samples["event"].append(b["event"] - saved)
            samples["applied"].append(b["applied"] - saved)
            samples["painted"].append(b["painted"] - saved)
            samples["clock_error"].append(error)
        print(json.dumps(samples))
    finally:
        browser.close()
        with open(path, "w") as f:
            f.write(original)


if __name__ == "__main__":
    main()
