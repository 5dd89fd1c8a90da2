#!/usr/bin/python3
"""`theme dev --live` in a real browser: headless Chromium on the live preview of a theme that
the local store shows, while the test saves files in the theme folder.

usage: live_test.py TOOL DEVSTORE [unittest arguments]

The tool runs as the end-to-end tests run it: through $MERROWICK_TEST_RUNNER (e.g. wine64)
when set, and $MERROWICK_TEST_BIN in place of TOOL when set. Exits with 77 (a skip for CTest)
when Chromium or Python's websocket module is missing.

Each wait polls the page until a deadline. The deadline is not the feature's budget (a save on
the page within 2 s): timings are measured by bench/run-live.sh, never asserted here; the
seconds each change took are printed.
"""

import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

# How long a change may take to reach the page before the test calls it lost.
DEADLINE = 10.0
# The whole run ends itself after this long, cleaning up, before CTest's time-out (240 s) would
# kill it with no chance to remove its folders.
RUN_LIMIT = 200
TOKEN = "mwt_browser"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tool_command(tool):
    words = shlex.split(os.environ.get("MERROWICK_TEST_RUNNER", ""))
    if words:
        words[0] = shutil.which(words[0]) or words[0]
    return words + [os.environ.get("MERROWICK_TEST_BIN") or tool]


class World:
    """The store, the tool's theme dev --live and the browser, shared by the cases; everything
    it started goes in cleanup(), which runs on every way out."""

    def __init__(self, tool, devstore):
        self.tool, self.devstore = tool, devstore
        self.root = tempfile.mkdtemp(prefix="merrowick-browser-")
        self.store = self.dev = self.browser = None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self):
        os.makedirs(self.path("home"))
        self.store_out = open(self.path("store.out"), "w+")
        self.store = chromium.start(
            [self.devstore, "--port", "0", "--data", self.path("data"), "--token", TOKEN],
            stdin=subprocess.DEVNULL, stdout=self.store_out, stderr=subprocess.STDOUT)
        lines = self.await_line(self.path("store.out"), r"^Data: ", 30, self.store)
        self.store_origin = next(l[len("Store: "):] for l in lines if l.startswith("Store: "))
        api = next(l[len("API: "):] for l in lines if l.startswith("API: "))

        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("MERROWICK_") and k not in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
        self.env.update(HOME=self.path("home"), MERROWICK_CONFIG=self.path("home", "config.json"),
                        MERROWICK_API=api, MERROWICK_TOKEN=TOKEN)
        # Relative paths only: the Windows program under Wine reads its working folder as Z:\...
        self.run(["theme", "init", "shop"], cwd=self.root)
        self.theme = self.path("shop")
        self.put("assets/theme.css", self.stylesheet("rgb(1, 2, 3)"))
        self.put("sections/hero.twig", self.hero("version 1"))
        pushed = self.run(["theme", "push", "--new"], cwd=self.theme)
        self.theme_id = re.search(r'\((\d+)\) as a draft', pushed).group(1)

        self.live_port = free_port()
        self.dev_out = open(self.path("dev.out"), "w+")
        self.dev = chromium.start(tool_command(self.tool) + ["theme", "dev", "--live", "--port", str(self.live_port)],
                                  cwd=self.theme, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=self.dev_out, stderr=subprocess.STDOUT)
        lines = self.await_line(self.path("dev.out"), r"^Press Ctrl\+C to stop\.$", 60, self.dev)
        self.live = f"http://127.0.0.1:{self.live_port}"
        assert f"Live preview: {self.live}/" in lines, lines

        self.browser = chromium.Chromium(self.root)
        self.page = self.browser.page()
        self.page.call("Page.enable")

    def cleanup(self):
        browser, dev, store, self.browser, self.dev, self.store = self.browser, self.dev, self.store, None, None, None
        if browser:
            browser.close()
        # SIGINT is Ctrl+C, which theme dev expects.
        chromium.stop(dev, signal.SIGINT)
        chromium.stop(store)
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- the theme folder

    def stylesheet(self, colour):
        return f"body {{ outline-color: {colour}; }}\n"

    # The front page's first section: a line of text, and a link to another page of the store
    # written with the store's own address, which the live preview must make local.
    def hero(self, text):
        return (f'<section class="hero"><p id="probe">{text}</p>'
                f'<a id="to-store" href="{self.store_origin}/collections/all">All</a></section>\n')

    def put(self, rel, text):
        """Saves a file as an editor does: written in place in one go."""
        with open(os.path.join(self.theme, rel), "w") as f:
            f.write(text)

    # ---- processes

    def run(self, args, cwd):
        r = subprocess.run(tool_command(self.tool) + args, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError(f"merrowick {' '.join(args)} exited with {r.returncode}:\n{r.stdout}{r.stderr}")
        return r.stdout

    def await_line(self, file, pattern, timeout, proc):
        """The lines of file once one matches pattern."""
        deadline = time.monotonic() + timeout
        while True:
            with open(file, errors="replace") as f:
                lines = f.read().splitlines()
            if any(re.search(pattern, l) for l in lines):
                return lines
            if proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"no line /{pattern}/ in {file}:\n" + "\n".join(lines))
            time.sleep(0.05)

    def dev_output(self):
        with open(self.path("dev.out"), errors="replace") as f:
            return f.read()


world = None


def setUpModule():
    global world
    world = World(TOOL, DEVSTORE)
    unittest.addModuleCleanup(world.cleanup)
    world.start()


class LivePreview(unittest.TestCase):

    def setUp(self):
        if world.dev.poll() is not None:
            self.fail(f"theme dev ended with status {world.dev.returncode}:\n{world.dev_output()}")
        self.page = world.page
        self.page.navigate(world.live + "/")
        self.assertTrue(self.page.wait_for("window.__merrowickLive && window.__merrowickLive.connected", DEADLINE),
                        "the live script did not connect to its event stream")
        # Gone with a reload, kept by a stylesheet swap.
        self.page.evaluate("window.__probeMarker = 'before'")

    def wait(self, expression, what):
        waited = self.page.wait_for(expression, DEADLINE)
        if not waited:
            self.fail(f"{what}: not within {DEADLINE} s\n"
                      f"page: {self.page.evaluate('document.documentElement.outerHTML')[:3000]}\n"
                      f"theme dev printed:\n{world.dev_output()}")
        print(f"\n  {self.id().split('.')[-1]}: {what} after {waited[0] * 1000:.0f} ms", end="", file=sys.stderr)
        return waited[1]

    def outline(self):
        return self.page.evaluate("getComputedStyle(document.body).outlineColor")

    def test_a_saved_stylesheet_is_swapped_in_place(self):
        world.put("assets/theme.css", world.stylesheet("rgb(1, 2, 3)"))
        self.wait("getComputedStyle(document.body).outlineColor === 'rgb(1, 2, 3)'", "the first colour shows")
        for colour in ("rgb(4, 5, 6)", "rgb(7, 8, 9)"):
            world.put("assets/theme.css", world.stylesheet(colour))
            self.wait(f"getComputedStyle(document.body).outlineColor === '{colour}'", f"{colour} is painted")
            self.assertEqual(self.page.evaluate("window.__probeMarker"), "before", "the page was loaded again")
            self.assertEqual(self.page.evaluate("window.__merrowickLive.last"), "css")
            # The old link goes once the new one has loaded: one stylesheet, on the local origin.
            hrefs = self.wait("(() => { const l = [...document.querySelectorAll('link[rel=stylesheet]')]"
                              ".map(e => e.href); return l.length === 1 && l; })()", "one stylesheet is left")
            self.assertTrue(hrefs[0].startswith(world.live + f"/assets/{world.theme_id}/theme.css?"), hrefs)

    def test_a_saved_section_reloads_the_page(self):
        world.put("sections/hero.twig", world.hero("version 2"))
        self.wait("document.getElementById('probe')?.textContent === 'version 2'", "the new text shows")
        self.assertIsNone(self.page.evaluate("window.__probeMarker"), "the page was not loaded again")
        world.put("sections/hero.twig", world.hero("version 1"))
        self.wait("document.getElementById('probe')?.textContent === 'version 1'", "the text is back")

    def test_a_refused_file_shows_until_it_is_taken(self):
        overlay = "document.getElementById('merrowick-live-refusals')"
        world.put("sections/hero.twig", '<section class="hero">\n  {% if x\n</section>\n')
        text = self.wait(f"{overlay}?.textContent", "the refusal shows")
        self.assertEqual(text, 'The store refused sections/hero.twig: line 2: "{%" has no closing "%}"')
        self.assertIn('sections/hero.twig: line 2: "{%" has no closing "%}"', world.dev_output())
        self.assertEqual(self.page.evaluate("window.__probeMarker"), "before", "a refusal loaded the page again")
        # A page opened while the refusal is open shows it too.
        self.page.navigate(world.live + "/")
        self.wait(f"{overlay}?.textContent === {json.dumps(text)}", "the refusal shows on a new page")
        world.put("sections/hero.twig", world.hero("version 3"))
        self.wait(f"document.getElementById('probe')?.textContent === 'version 3' && !{overlay}",
                  "the fixed file shows without the refusal")

    def test_a_change_made_while_a_page_connects_reaches_it(self):
        # A page whose event stream connects only after a pass (the page was on its way, or the
        # stream was held up) must still hear of that pass. The browser holds the stream's
        # request until the pass has been sent to every open stream, as a slow page load would.
        listener = urllib.request.urlopen(world.live + "/__merrowick/events", timeout=DEADLINE)
        self.page.call("Fetch.enable", patterns=[{"urlPattern": "*/__merrowick/events*"}])
        try:
            self.page.call("Page.reload")
            held = self.page.wait_event("Fetch.requestPaused", DEADLINE)
            self.assertIsNotNone(held, "the page's event stream was not requested")
            world.put("sections/hero.twig", world.hero("version 5"))
            for line in listener:  # the pass's event has been posted once a stream carries it
                if line.startswith(b"event: reload"):
                    break
            self.page.call("Fetch.continueRequest", requestId=held["requestId"])
        finally:
            listener.close()
            self.page.call("Fetch.disable")
        self.wait("document.getElementById('probe')?.textContent === 'version 5'", "the page shows the change")

    def test_links_to_the_store_stay_on_the_live_preview(self):
        href = self.page.evaluate("document.getElementById('to-store').href")
        self.assertEqual(href, world.live + "/collections/all")
        # Nothing on the page leads the browser to the store itself.
        store_links = self.page.evaluate(
            "[...document.querySelectorAll('[href],[src]')].map(e => e.href || e.src)"
            f".filter(u => u.startsWith({json.dumps(world.store_origin)}))")
        self.assertEqual(store_links, [])
        self.page.evaluate("document.getElementById('to-store').click()")
        self.wait("location.pathname === '/collections/all' && document.readyState === 'complete'",
                  "the link's page loads")
        self.assertEqual(self.page.evaluate("location.origin"), world.live)
        # The store kept the theme for the next page (its cookie came through), and that page
        # has the live script too.
        self.assertTrue(self.page.evaluate(
            f"!!document.querySelector('link[rel=stylesheet][href*=\"/assets/{world.theme_id}/theme.css\"]')"))
        self.wait("window.__merrowickLive && window.__merrowickLive.connected", "the next page's script connects")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: live_test.py TOOL DEVSTORE [unittest arguments]")
    TOOL, DEVSTORE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    why = chromium.missing()
    if why:
        print(f"SKIP: {why}")
        sys.exit(77)

    # A stop from outside (Ctrl+C, CTest's time-out) ends the browser and the servers first.
    def stop(sig, _frame):
        print(f"\nstopped by {signal.Signals(sig).name}", file=sys.stderr)
        if world:
            world.cleanup()
        os._exit(128 + sig)
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM):
        signal.signal(sig, stop)
    signal.alarm(RUN_LIMIT)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
