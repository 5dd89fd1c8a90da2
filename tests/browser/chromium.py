"""Headless Chromium driven over its DevTools protocol, for the browser tests and the live
preview's benchmark: a browser of its own (a fresh profile, no network of its own), one page,
and the few protocol calls they need. Needs Debian's chromium and python3-websocket; run with
Debian's /usr/bin/python3.

Every process started here dies with the process that started it (PR_SET_PDEATHSIG) and leads a
process group of its own, which stop() ends: nothing outlives the test, whichever way it ends.
"""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"

# What is missing for a browser test, or None: the reason to skip.
def missing():
    if not os.access(CHROMIUM, os.X_OK):
        return f"{CHROMIUM} is not installed (Debian package chromium; scripts/setup installs it)"
    try:
        import websocket  # noqa: F401
    except ImportError:
        return "Python's websocket module is not installed (Debian package python3-websocket; " \
               "scripts/setup installs it; run with /usr/bin/python3)"
    return None


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def start(args, **kwargs):
    """A process in a group of its own that is killed when this one ends, however it ends."""
    return subprocess.Popen(args, start_new_session=True, preexec_fn=_die_with_parent, **kwargs)


def stop(proc, sig=signal.SIGTERM, grace=5.0):
    """Ends a process started by start() and everything in its group: sig, then SIGKILL after grace."""
    if proc is None:
        return
    for s in (sig, signal.SIGKILL):
        try:
            os.killpg(proc.pid, s)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
            break
        except subprocess.TimeoutExpired:
            continue
    # Whatever is left in the group (a renderer outliving its browser a moment).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class ProtocolError(Exception):
    pass


class Page:
    """One tab, over its DevTools WebSocket."""

    def __init__(self, ws_url):
        import websocket
        # No Origin header: Chromium refuses DevTools connections from origins it was not told of.
        self._ws = websocket.create_connection(ws_url, timeout=30, suppress_origin=True)
        self._next = 0
        self.events = []  # every event seen, (method, params)

    def close(self):
        self._ws.close()

    def call(self, method, **params):
        self._next += 1
        ident = self._next
        self._ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self._ws.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise ProtocolError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append((message["method"], message.get("params", {})))

    def wait_event(self, method, timeout):
        """The parameters of the first event of that name not taken yet, waiting up to timeout
        seconds; None when none comes."""
        deadline = time.monotonic() + timeout
        while True:
            for i, (name, params) in enumerate(self.events):
                if name == method:
                    del self.events[i]
                    return params
            if time.monotonic() > deadline:
                return None
            self.call("Runtime.evaluate", expression="0")  # reads the events that came meanwhile
            time.sleep(0.02)

    def evaluate(self, expression):
        """The value of a JavaScript expression (promises awaited); ProtocolError when it throws or
        the page is between documents."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise ProtocolError(f"{expression}: {text}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, every=0.02):
        """Seconds until the expression is truthy, its value (a page being replaced counts as not
        yet); None when timeout seconds pass first."""
        start = time.monotonic()
        deadline = start + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except ProtocolError:
                value = None
            if value:
                return time.monotonic() - start, value
            if time.monotonic() > deadline:
                return None
            time.sleep(every)

    def navigate(self, url, timeout=30):
        """Goes to url and waits for the document to be loaded."""
        self.call("Page.navigate", url=url)
        # The old document may still say "complete" for a moment: wait for the new address too.
        if not self.wait_for(f"location.href === {json.dumps(url)} && document.readyState === 'complete'", timeout):
            raise ProtocolError(f"{url} did not load within {timeout} s")


class Chromium:
    """Headless Chromium with a profile of its own (a new folder in parent), removed at close()."""

    def __init__(self, parent=None):
        self.profile = tempfile.mkdtemp(prefix="merrowick-chromium-", dir=parent)
        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        # Without the background-networking switches Chromium keeps trying services of its own,
        # which this machine's closed network refuses.
        # Its crash database and caches go in the profile too, not in the user's home.
        env = dict(os.environ, HOME=self.profile, XDG_CONFIG_HOME=self.profile, XDG_CACHE_HOME=self.profile)
        self.proc = start([
            CHROMIUM, "--headless=new", "--remote-debugging-port=0", f"--user-data-dir={self.profile}",
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-default-apps", "--disable-extensions", "--mute-audio", "about:blank",
        ], env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.pages = []
        try:
            self.port = self._devtools_port(30)
        except Exception:
            self.close()
            raise

    def _devtools_port(self, timeout):
        path = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"chromium ended with status {self.proc.returncode}: {self.log_text()}")
            try:
                with open(path) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.05)
        raise RuntimeError(f"chromium gave no DevTools port within {timeout} s: {self.log_text()}")

    def log_text(self):
        self.log.flush()
        with open(os.path.join(self.profile, "chromium.log"), "rb") as f:
            return f.read()[-4000:].decode(errors="replace")

    def page(self):
        """The browser's first tab."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list", timeout=30) as r:
            targets = json.load(r)
        target = next(t for t in targets if t.get("type") == "page")
        page = Page(target["webSocketDebuggerUrl"])
        self.pages.append(page)
        return page

    def close(self):
        # The pages' sockets end with the browser. They are not closed here: close() may run
        # from a signal handler that interrupted a read on one of them.
        stop(self.proc)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
