"""The page's releases in headless chromium: what the service worker keeps and how a new release
of the page takes over.

A copy of the built site is served and then replaced, as a maker's host would be, by a release
whose upload is half done (one file not the one its manifest names) and by a whole new release
that carries the desktop downloads. Checked: the page shows its own release; the worker keeps
exactly the release's files (no query-string variants, nothing of downloads/) in the release's
own cache; a half-uploaded release never installs; a new one is announced, takes over on the
user's word, shows its downloads link, and its cache replaces the old one.

The tests build on each other in file order (a first release, a half upload, a new release),
with a site, a server and a browser of their own, so that no other test's worker or cache is
in the way.

  python3 -m pytest tests/web/release_test.py [--site DIR]
"""

import json
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

from devtools import Browser
from site_server import SiteServer

HERE = pathlib.Path(__file__).resolve().parent

SEAL = HERE.parent.parent / "src/web/site_release.py"
WORKER = HERE.parent.parent / "src/web/service_worker.js"
DEMO = "?demo=QXSIM_TIMING%3Dinstant"

# The worker's caches and, for each, the paths (with their query strings) of what it holds.
CACHES = """(async () => {
  const out = {};
  for (const key of await caches.keys()) {
    const cache = await caches.open(key);
    out[key] = (await cache.keys()).map((r) => { const u = new URL(r.url);
                                                  return u.pathname.slice(1) + u.search; }).sort();
  }
  return out;
})()"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def seal(site):
    subprocess.run([sys.executable, str(SEAL), str(site), "--version", "1.0.0", "--worker",
                    str(WORKER)], check=True, stdout=subprocess.DEVNULL,
                   env={"SOURCE_DATE_EPOCH": "1767225600", "PATH": "/usr/bin:/bin"})
    return json.loads((site / "release.json").read_text())


def wait_for(page, expression, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if page.evaluate(f"!!({expression})"):
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def expected_files(release_files):
    return sorted(release_files)


class Releases:
    """The served site and the releases put on it in turn."""

    def __init__(self, built_site, work):
        self.site = work / "site"
        shutil.copytree(built_site, self.site)
        self.first = seal(self.site)
        self.manifest = self.worker_files()

    def worker_files(self):
        text = (self.site / "sw.js").read_text()
        start = text.index("const RELEASE = ") + len("const RELEASE = ")
        return json.loads(text[start:text.index(";\n", start)])["files"]

    def half_uploaded(self):
        """A new release's manifest over a file that is still the old one."""
        app_css = self.site / "app.css"
        old = app_css.read_bytes()
        app_css.write_bytes(old + b"\n/* the next release */\n")
        release = seal(self.site)
        app_css.write_bytes(old)
        return release

    def with_downloads(self):
        """A whole new release that carries the desktop downloads."""
        downloads = self.site / "downloads"
        downloads.mkdir(exist_ok=True)
        (downloads / "index.html").write_text("<!DOCTYPE html><title>Downloads</title>\n")
        (downloads / "qxflash_1.0.0_amd64.deb").write_bytes(b"not a real package\n")
        app_css = self.site / "app.css"
        app_css.write_bytes(app_css.read_bytes() + b"\n/* the next release */\n")
        release = seal(self.site)
        self.manifest = self.worker_files()
        return release


@pytest.fixture(scope="module")
def releases(site, tmp_path_factory):
    return Releases(site, tmp_path_factory.mktemp("release"))


@pytest.fixture(scope="module")
def server(releases):
    with SiteServer(releases.site) as served:
        yield served


@pytest.fixture(scope="module")
def page():
    """A browser of this module's own: its workers and caches are the ones under test."""
    with Browser() as chromium:
        chromium.page.send("Runtime.enable")
        chromium.page.send("Page.enable")
        yield chromium.page


def test_page_and_worker_keep_one_release(page, server, releases):
    page.navigate(server.url + DEMO)
    wait_for(page, "navigator.serviceWorker.controller", "the worker to control the page")
    build = releases.first["build"]
    wait_for(page, "document.getElementById('release').textContent", "the release line")
    text = page.evaluate("document.getElementById('release').textContent")
    check(text == f"Page 1.0.0, build {build} of 2026-01-01", f"release line: {text!r}")
    check(page.evaluate("document.getElementById('downloads').hidden"),
          "a site without downloads shows the downloads link")
    # Query-string variants and a file outside the release are fetched, never kept.
    page.navigate(server.url + DEMO + "%3BQXSIM_FLASH%3Dold")
    page.evaluate("fetch('app.css?v=2').then((r) => r.text())")
    page.evaluate("fetch('downloads/').then((r) => r.status)")
    caches = page.evaluate(CACHES)
    check(list(caches) == [f"qxflash-1.0.0-{build}"], f"caches: {list(caches)}")
    check(caches[f"qxflash-1.0.0-{build}"] == expected_files(releases.manifest),
          f"kept: {caches}")


def test_half_uploaded_release_never_installs(page, server, releases):
    releases.half_uploaded()
    page.navigate(server.url + DEMO)
    page.evaluate("""navigator.serviceWorker.getRegistration()
                     .then((r) => r.update().then(() => true, () => true))""")
    wait_for(page, "navigator.serviceWorker.getRegistration().then((r) => !r.installing)",
             "the new worker's install to end")
    check(page.evaluate("navigator.serviceWorker.getRegistration().then((r) => !r.waiting)"),
          "a release with a file that is not its own installed")
    check(page.evaluate("document.getElementById('update').hidden"),
          "a release that did not install is announced")
    caches = page.evaluate(CACHES)
    check(list(caches) == [f"qxflash-1.0.0-{releases.first['build']}"], f"caches: {list(caches)}")


def test_new_release_is_announced_and_takes_over(page, server, releases):
    second = releases.with_downloads()
    page.navigate(server.url + DEMO)
    wait_for(page, "!document.getElementById('update').hidden", "the new release's notice")
    notice = page.evaluate("document.getElementById('update').textContent")
    check("A new release of this page is ready." in notice, f"notice: {notice!r}")
    # Until the user says so, the page runs its own release whole.
    text = page.evaluate("document.getElementById('release').textContent")
    check(releases.first["build"] in text, f"the old page shows {text!r}")
    before = page.evaluate("performance.timeOrigin")
    page.evaluate("document.getElementById('update-reload').click()")
    wait_for(page, f"performance.timeOrigin !== {before} && document.body.dataset.ready",
             "the page to reload into the new release")
    wait_for(page, f"document.getElementById('release').textContent.includes('{second['build']}')",
             "the new release line")
    check(not page.evaluate("document.getElementById('downloads').hidden"),
          "a site with downloads shows no downloads link")
    caches = page.evaluate(CACHES)
    check(list(caches) == [f"qxflash-1.0.0-{second['build']}"],
          f"the old release's cache is still there: {list(caches)}")
    check(caches[f"qxflash-1.0.0-{second['build']}"] == expected_files(releases.manifest),
          f"kept: {caches}")
    status = page.evaluate("fetch('downloads/qxflash_1.0.0_amd64.deb').then((r) => r.status)")
    check(status == 200, f"the download answers {status}")
