"""A small DevTools protocol client for Debian's chromium, headless.

Starts the browser with a fresh profile (and, where given, a managed policy folder is left to the
caller), attaches to its page, sends commands and collects events. Only what the page's tests use:
commands by name, events by method, and JavaScript evaluated in the page with its promise awaited.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import websocket

CHROMIUM = os.environ.get("QXFLASH_CHROMIUM", "/usr/bin/chromium")


class DevToolsError(RuntimeError):
    pass


class Browser:
    """Headless chromium with a page target that `page` talks to."""

    def __init__(self, extra_args=()):
        self.profile = tempfile.mkdtemp(prefix="qxflash-web-")
        # Chromium refuses to start as root with its sandbox; a user's run keeps it.
        as_root = ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
        args = [
            CHROMIUM, "--headless=new", *as_root, "--disable-gpu", "--no-first-run",
            "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--remote-debugging-port=0",
            f"--user-data-dir={self.profile}", *extra_args, "about:blank",
        ]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         text=True)
        browser_ws = None
        deadline = time.monotonic() + 60
        while browser_ws is None and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            found = re.search(r"DevTools listening on (ws://\S+)", line)
            if found:
                browser_ws = found.group(1)
        if browser_ws is None:
            self.close()
            raise DevToolsError("chromium did not start its DevTools endpoint")
        # Drain the rest of its standard error so that it never blocks on a full pipe.
        self._drain = subprocess.Popen(["cat"], stdin=self.process.stderr,
                                       stdout=subprocess.DEVNULL)
        self.browser = Connection(browser_ws)
        target = self.browser.send("Target.createTarget", url="about:blank")["targetId"]
        session = self.browser.send("Target.attachToTarget", targetId=target, flatten=True)
        self.page = Session(self.browser, session["sessionId"])

    def close(self):
        try:
            if getattr(self, "browser", None):
                self.browser.close()
        finally:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            if getattr(self, "_drain", None):
                self._drain.wait()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Connection:
    def __init__(self, url):
        self.ws = websocket.create_connection(url, suppress_origin=True, timeout=120)
        self.next_id = 0
        self.events = []

    def close(self):
        self.ws.close()

    def send(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise DevToolsError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)


class Session:
    """One attached target: commands go to it, and its events are kept in order."""

    def __init__(self, connection, session_id):
        self.connection = connection
        self.id = session_id

    def send(self, method, **params):
        return self.connection.send(method, session=self.id, **params)

    def events(self, method):
        return [e["params"] for e in self.connection.events
                if e.get("sessionId") == self.id and e["method"] == method]

    def clear_events(self):
        self.connection.events.clear()

    def evaluate(self, expression):
        """The value of `expression` in the page, its promise awaited."""
        result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise DevToolsError(f"in the page: {text}")
        return result["result"].get("value")

    def navigate(self, url, ready="document.body && document.body.dataset.ready === 'true'",
                 timeout=60):
        # The new document is the one with another time origin: until then `ready` might still be
        # read from the old one.
        before = self.evaluate("performance.timeOrigin")
        self.send("Page.navigate", url=url)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.evaluate(f"performance.timeOrigin !== {before} && !!({ready})"):
                    return
            except DevToolsError:
                pass
            time.sleep(0.05)
        raise DevToolsError(f"the page at {url} did not get ready")
