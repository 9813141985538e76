"""Fixtures of the page's tests: the built site served on localhost with the headers a host must
send, one headless chromium for the session, and its page with the site's storage cleared and
the emulation reset for each test.

  python3 -m pytest tests/web [--site DIR] [--cli-build DIR] [-k NAME]
"""

import pathlib

import pytest

from devtools import Browser
from site_server import SiteServer

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pytest_addoption(parser):
    parser.addoption("--site", default=str(ROOT / "build/web/site"),
                     help="the built site (preset web)")
    parser.addoption("--cli-build", default=str(ROOT / "build/ci"),
                     help="a native build with qxflash, the simulated driver and qxsim-pty")


@pytest.fixture(scope="session")
def site(pytestconfig):
    path = pathlib.Path(pytestconfig.getoption("--site"))
    if not (path / "qxflash.wasm").is_file():
        pytest.fail(f"no built site in {path} (cmake --preset web && cmake --build --preset web)")
    return path


@pytest.fixture(scope="session")
def cli_build(pytestconfig):
    return pathlib.Path(pytestconfig.getoption("--cli-build"))


@pytest.fixture(scope="session")
def site_server(site):
    with SiteServer(site) as server:
        yield server


@pytest.fixture(scope="session")
def browser():
    with Browser() as chromium:
        chromium.page.send("Runtime.enable")
        chromium.page.send("Page.enable")
        yield chromium


@pytest.fixture
def page(browser, site_server):
    """The browser's page, with no storage left by an earlier test."""
    session = browser.page
    session.send("Storage.clearDataForOrigin", origin=site_server.url.rstrip("/"),
                 storageTypes="local_storage")
    yield session
    # A run the test left going is stopped and the page left, so that it cannot write the storage
    # of the next test (nor ask before its page goes, as a page under way does).
    session.evaluate("""(async () => {
      const page = window.qxflashPage;
      if (page && page.run) {
        page.program._qxweb_stop(page.host);
        page.closeQuestion(false);
        await page.run.catch(() => {});
      }
    })()""")
    session.navigate("about:blank", ready="location.href === 'about:blank'")
    session.send("Emulation.clearDeviceMetricsOverride")
    session.send("Emulation.setEmulatedMedia", features=[])
    session.send("Emulation.setUserAgentOverride", userAgent="")  # "" is the browser's own
