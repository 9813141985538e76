"""The page's accessibility in headless chromium: axe-core's rules of WCAG 2.0 A and AA, 2.1 AA
and 2.2 AA find nothing in any state of the page (idle, connected, running, the question before
a stop, at Continue, done, failed, interrupted, without Web Serial), in light and in dark; and a
screen reader hears the run: the step and percent in a live region, the outcome, and the
progress bar's value as text. axe-core comes from tests/web/a11y (npm ci, as the lockfile pins
it).

  python3 -m pytest tests/web/a11y_test.py [-k NAME]
"""

import pathlib
import re

import pytest

from web_pages import demo_url, wait_for

# The run has begun to write the flash: a stop now leaves the image incomplete.
WRITING = "window.qxflashPage.program._qxweb_stop_harms(window.qxflashPage.host) === 1"

AXE = pathlib.Path(__file__).resolve().parent / "a11y/node_modules/axe-core/axe.min.js"
TAGS = ["wcag2a", "wcag2aa", "wcag21aa", "wcag22aa"]
SCHEMES = ["light", "dark"]

RUN_AXE = """(async () => {
  const result = await axe.run(document, { runOnly: { type: 'tag', values: %s } });
  return result.violations.map((v) => ({ id: v.id, help: v.help,
    nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`) }));
})()""" % TAGS


@pytest.fixture(scope="session")
def axe_source():
    if not AXE.is_file():
        pytest.fail(f"{AXE} is missing: run npm ci in tests/web/a11y")
    return AXE.read_text()


def violations(page, axe_source, scheme):
    page.send("Emulation.setEmulatedMedia",
              features=[{"name": "prefers-color-scheme", "value": scheme}])
    page.evaluate(f"{axe_source}; true")
    # Let the new colours settle before the contrast is measured.
    page.evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")
    return page.evaluate(RUN_AXE)


def assert_clean(page, axe_source, state):
    for scheme in SCHEMES:
        found = violations(page, axe_source, scheme)
        assert found == [], f"{state}, {scheme}: {found}"


# (state, simulator settings, page address's extra, what to do in the page before the check)
RESTING_STATES = [
    ("idle", "QXSIM_FLASH=old", "granted=0", ""),
    ("connected", "QXSIM_FLASH=old", "", ""),
    ("at_continue", "QXSIM_FLASH=old", "", "await page.start();"),
    ("done", "QXSIM_FLASH=old", "", "await page.start(); await page.continueRun();"),
    ("failed", "QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400", "",
     "await page.start(); await page.continueRun();"),
    ("interrupted", "QXSIM_FLASH=old", "", "await page.start(); await page.close();"),
    ("demo_settings_invalid", "QXSIM_FLASH=banana", "", ""),
]


@pytest.mark.parametrize("settings,extra,actions", [row[1:] for row in RESTING_STATES],
                         ids=[row[0] for row in RESTING_STATES])
def test_no_violations_at_rest(page, site_server, axe_source, settings, extra, actions):
    page.navigate(demo_url(site_server, settings, extra))
    page.evaluate(f"(async () => {{ const page = window.qxflashPage; {actions} }})()")
    assert_clean(page, axe_source, settings)


def test_no_violations_while_running_and_asking(page, site_server, axe_source):
    # Real timing: the programming lasts long enough for the checks.
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old", timing="QXSIM_TIMING=real;"))
    page.evaluate("""(async () => {
      const page = window.qxflashPage;
      await page.start();
      window.running = page.continueRun();
    })()""")
    wait_for(page, WRITING)
    assert_clean(page, axe_source, "running")
    heard = page.evaluate("""({
      announce: document.getElementById('announce').textContent,
      valuetext: document.getElementById('progress').getAttribute('aria-valuetext'),
      live: document.getElementById('announce').getAttribute('aria-live') })""")
    assert re.match(r"Step [45]: Programming, \d+% done", heard["announce"]), heard
    assert re.match(r"Programming, \d+% done, \d+:\d\d left$", heard["valuetext"]), heard
    assert heard["live"] == "polite", heard
    page.evaluate("window.qxflashPage.close(); true")
    assert page.evaluate("document.getElementById('confirm-stop').open")
    assert_clean(page, axe_source, "asking")
    page.evaluate("""(async () => {
      document.getElementById('stop-anyway').click();
      await window.running;
    })()""")
    outcome = page.evaluate("""({ outcome: document.getElementById('status').dataset.outcome,
      heard: document.getElementById('announce').textContent })""")
    assert outcome["outcome"] == "interrupted", outcome
    assert outcome["heard"].startswith("Demo: Interrupted: "), outcome


def test_no_violations_without_web_serial(page, site_server, axe_source):
    script = page.send("Page.addScriptToEvaluateOnNewDocument",
                       source="delete Navigator.prototype.serial;")["identifier"]
    try:
        page.navigate(site_server.url, ready="!document.getElementById('unsupported').hidden")
        assert_clean(page, axe_source, "no Web Serial")
    finally:
        page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=script)


def test_a_failure_is_an_alert_with_its_advice(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old;QXSIM_FAULTS=nack@1"))
    heard = page.evaluate("""(async () => {
      await window.qxflashPage.start();
      const alert = document.getElementById('alert');
      return { role: alert.getAttribute('role'), text: alert.textContent,
               symbol: document.getElementById('outcome-symbol').textContent };
    })()""")
    assert heard["role"] == "alert" and heard["symbol"] == "✕", heard
    assert heard["text"].startswith("Demo: Failed: ") and "Start again" in heard["text"], heard
