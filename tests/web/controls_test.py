"""The page's own controls and words over the demo's simulated unit, in headless chromium: the
question before Close stops a run that writes the flash, where the focus rests, when Start can
be pressed, the memory of an incomplete image, the words while a run goes, the demo's checked
settings, a host that serves the page wrongly, the chooser's and open()'s errors, and the saved
log's header.

  python3 -m pytest tests/web/controls_test.py [-k NAME]
"""

import json
import re
import shutil

import pytest

from site_server import HEADERS, SiteServer
from web_pages import RUN_WITH_ANSWERS, cli_log, demo_url, page_log, press, wait_for

STATUS = "document.getElementById('status')"
# The run has begun to write the flash: a stop now leaves the image incomplete.
WRITING = "window.qxflashPage.program._qxweb_stop_harms(window.qxflashPage.host) === 1"


def memory(page):
    text = page.evaluate("localStorage.getItem('qxflash.demo.unitState')")
    return json.loads(text) if text else None


@pytest.mark.parametrize("answer", ["Space", "Escape"])
def test_keys_after_continue_cannot_stop_programming(page, site_server, cli_build, answer):
    # The wire's and the flash's real times (without the bridge's latency): the keys land while
    # the flash is being written.
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old",
                           timing="QXSIM_TIMING=real;QXSIM_BRIDGE=off;"))
    press(page, "Enter", "Enter", 13)
    wait_for(page, f"{STATUS}.dataset.outcome === 'stopped'")
    press(page, "Enter", "Enter", 13)  # Continue
    wait_for(page, WRITING)
    # The focus left Continue for a place where keys do nothing; Tab reaches Close, whose
    # Space asks first, with the question's default on going on.
    assert page.evaluate("document.activeElement.id") == "progress"
    press(page, "Tab", "Tab", 9)
    assert page.evaluate("document.activeElement.id") == "close"
    press(page, " ", "Space", 32)
    assert page.evaluate("document.getElementById('confirm-stop').open"), "Close did not ask"
    assert page.evaluate("document.activeElement.id") == "keep-going"
    if answer == "Space":
        press(page, " ", "Space", 32)
    else:
        press(page, "Escape", "Escape", 27)
    assert page.evaluate("document.activeElement.id") == "progress", "focus after the answer"
    assert page.evaluate("window.qxflashPage.busy"), "the answer stopped the run"
    if answer == "Escape":
        return  # going on is shown; the whole run is compared once, after Space
    wait_for(page, f"{STATUS}.dataset.outcome === 'done'")
    log = page_log(page.evaluate("window.qxflashPage.logText"))
    assert log == cli_log(cli_build, "QXSIM_FLASH=old"), "the answered question changed the run"
    assert not page.evaluate("document.getElementById('confirm-stop').open")


def test_close_stops_a_check_without_asking(page, site_server):
    # Before the flash is written a stop harms nothing: no question.
    page.navigate(demo_url(site_server, "QXSIM_FLASH=current", timing="QXSIM_TIMING=real;"))
    result = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      const run = page.start();
      await new Promise((r) => setTimeout(r, 50));
      await page.close();
      await run;
      return { asked: document.getElementById('confirm-stop').open,
               outcome: document.getElementById('status').dataset.outcome };
    })()""")
    assert result == {"asked": False, "outcome": "interrupted"}


def test_start_waits_for_a_unit_and_not_at_continue(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old", "granted=0"))
    disabled = "document.getElementById('start').disabled"
    assert page.evaluate(disabled), "Start without a unit"
    assert page.evaluate("document.getElementById('port').textContent") == "No unit connected"
    assert page.evaluate("document.activeElement.id") == "connect"
    press(page, "Enter", "Enter", 13)
    wait_for(page, f"!{disabled}")
    assert page.evaluate("document.activeElement.id") == "start", "the focus after Connect"
    assert page.evaluate("document.getElementById('port').textContent") == \
        "Port: FTDI USB serial port (simulated)"
    page.evaluate("window.qxflashPage.start()")
    assert page.evaluate(f"{STATUS}.dataset.outcome") == "stopped"
    assert page.evaluate(disabled), "Start at a Continue request"
    assert not page.evaluate("document.getElementById('continue').disabled")


# (what the runs are, the memory after them). Each row runs in one browser profile, in order.
MEMORY_ROWS = [
    # Resting at Continue after a verification that failed: the image is incomplete.
    ("rest_after_failed_verification", ["QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF|1"], True),
    # A later run that fails before it writes anything still knows the image is incomplete.
    ("failed_check_keeps_the_mark", ["QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400|1",
                                     "QXSIM_FLASH=old;QXSIM_FAULTS=nack@1|0"], True),
    # Only a verified image clears it.
    ("verified_image_clears", ["QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400|1",
                               "QXSIM_FLASH=current|0"], None),
    ("up_to_date_alone_leaves_nothing", ["QXSIM_FLASH=current|0"], None),
]


@pytest.mark.parametrize("runs,incomplete", [row[1:] for row in MEMORY_ROWS],
                         ids=[row[0] for row in MEMORY_ROWS])
def test_incomplete_image_is_remembered_until_it_verifies(page, site_server, runs, incomplete):
    for run in runs:
        settings, answers = run.split("|")
        page.navigate(demo_url(site_server, settings))
        page.evaluate(f"""(async () => {{
          const page = window.qxflashPage;
          await page.start();
          for (let i = 0; i < {answers}; ++i) await page.continueRun();
        }})()""")
    state = memory(page)
    if incomplete is None:
        assert state is None, state
    else:
        assert state == {"running": False, "incomplete": True}, state
        # The next visit says so, in a sentence.
        page.navigate(demo_url(site_server, "QXSIM_FLASH=current"))
        text = page.evaluate("document.getElementById('interrupted').textContent")
        assert text == ("Demo: The last update in this browser left the unit's image "
                        "incomplete. The firmware image is incomplete, update the unit again "
                        "before use."), text


def test_demo_memory_stays_out_of_the_real_page(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400"))
    page.evaluate(RUN_WITH_ANSWERS)
    assert memory(page) == {"running": False, "incomplete": True}
    page.navigate(site_server.url)
    real = page.evaluate("""({ hidden: document.getElementById('interrupted').hidden,
                               real: localStorage.getItem('qxflash.unitState') })""")
    assert real == {"hidden": True, "real": None}, real


def test_words_while_running_and_an_honest_time_left(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    seen = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      const texts = new Set();
      const statuses = new Set();
      const original = page.progress.bind(page);
      page.progress = (...args) => {
        original(...args);
        texts.add(document.getElementById('progress-text').textContent);
        statuses.add(document.getElementById('status').textContent);
      };
      await page.start();
      await page.continueRun();
      return { texts: [...texts], statuses: [...statuses],
               last: document.getElementById('progress-text').textContent,
               valuetext: document.getElementById('progress').getAttribute('aria-valuetext') };
    })()""")
    assert "Demo: Programming: keep the unit connected and this tab open" in seen["statuses"]
    assert "Demo: Checking the unit: keep it connected" in seen["statuses"]
    with_time = [t for t in seen["texts"] if "left" in t]
    assert with_time, seen["texts"]
    assert not [t for t in with_time if "0:00 left" in t], "0:00 left before the end"
    assert seen["last"] == "100% done" and seen["valuetext"] == "Verifying, 100% done", seen


def test_an_ended_run_names_the_percent_it_reached(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400"))
    seen = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      let last = '';
      const original = page.progress.bind(page);
      page.progress = (...args) => {
        original(...args);
        last = document.getElementById('progress-text').textContent;
      };
      await page.start();
      await page.continueRun();
      return { last, ended: document.getElementById('progress-text').textContent,
               valuetext: document.getElementById('progress').getAttribute('aria-valuetext') };
    })()""")
    reached = re.match(r"(\d+)% done, \d+:\d\d left$", seen["last"])
    assert reached and 0 < int(reached[1]) < 100, seen
    assert seen["ended"] == f"Failed at {reached[1]}%" == seen["valuetext"], seen


@pytest.mark.parametrize("settings", ["QXSIM_NOPE=1", "QXSIM_FLASH=banana",
                                      "QXSIM_FAULTS=nack@99999999999999999999"])
def test_demo_settings_are_checked(page, site_server, settings):
    page.navigate(demo_url(site_server, settings, timing=""))
    shown = page.evaluate("""({ invalid: !document.getElementById('demo-invalid').hidden,
      error: document.getElementById('demo-error').textContent,
      updater: !document.getElementById('updater').hidden, page: !!window.qxflashPage })""")
    assert shown["invalid"] and not shown["updater"] and not shown["page"], shown
    assert shown["error"].startswith("The simulator says: ") and len(shown["error"]) > 22, shown


@pytest.mark.parametrize("settings,instant", [("QXSIM_FLASH=old", 0),
                                              ("QXSIM_FLASH=old;QXSIM_TIMING=instant", 1)])
def test_demo_keeps_real_timing_unless_told(page, site_server, settings, instant):
    page.navigate(demo_url(site_server, settings, timing=""))
    page_state = page.evaluate("""(() => {
      const serial = window.qxflashPage.serial;
      return { instant: serial.sim._qxsim_instant(serial.unit), title: document.title };
    })()""")
    assert page_state == {"instant": instant, "title": "Demo – Orvo MADI-QX Flash Programmer"}


def test_saved_log_has_a_header(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    page.evaluate(RUN_WITH_ANSWERS)
    text = page.evaluate("window.qxflashPage.saveLog()")
    header, _, log = text.partition("\n\n")
    lines = header.splitlines()
    assert lines[0] == "Orvo MADI-QX Flash Programmer: web page log (demo)"
    fields = dict(line.split(":", 1) for line in lines[1:])
    assert set(fields) == {"Saved", "Page", "Outcome", "Browser", "OS", "Demo"}, fields
    assert fields["Page"].strip().startswith("qxflash ") and "Version v1.20" in fields["Page"]
    assert fields["Outcome"].strip() == "done: Demo: Done: updated; power the unit down and up"
    assert fields["Demo"].strip().startswith("yes, a simulated unit")
    assert "Chrom" in fields["Browser"] and fields["OS"].strip()
    assert log == page_log(page.evaluate("window.qxflashPage.logText"))


def test_chooser_and_open_errors_are_shown(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    shown = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      const message = document.getElementById('connect-message');
      page.serial.requestPort = () => new Promise(() => {});  // a chooser that never answers
      page.connect();
      const waiting = message.hidden ? '' : message.textContent;
      page.serial.requestPort = async () => {
        throw new DOMException('Web Serial is blocked by policy.', 'SecurityError');
      };
      await page.connect();
      const failed = message.textContent;
      page.binding.ports[0].open = async () => {
        throw new DOMException('Failed to open serial port.', 'NetworkError');
      };
      await page.start();
      return { waiting, failed, advice: document.getElementById('advice').textContent };
    })()""")
    assert shown["waiting"] == "Waiting for the browser's port chooser…", shown
    assert shown["failed"] == ("The browser's port chooser failed: SecurityError: Web Serial is "
                               "blocked by policy."), shown
    assert "Another program may hold the port" in shown["advice"], shown
    assert shown["advice"].endswith(
        "The browser said: NetworkError: Failed to open serial port."), shown


def broken_host(tmp_path, site, missing=None, headers=None):
    copy = tmp_path / "site"
    shutil.copytree(site, copy)
    if missing:
        (copy / missing).unlink()
    return SiteServer(copy, headers=headers)


@pytest.mark.parametrize("missing,policy,says", [
    ("qxflash.wasm", None, "qxflash.wasm"),
    (None, "default-src 'self'; script-src 'self'", "'wasm-unsafe-eval'"),
])
def test_a_broken_host_is_explained(page, site, tmp_path, missing, policy, says):
    headers = dict(HEADERS)
    if policy:
        headers["Content-Security-Policy"] = policy
    with broken_host(tmp_path, site, missing, headers) as server:
        page.navigate(server.url, ready="document.body.dataset.ready === 'failed'")
        shown = page.evaluate("""({ what: document.getElementById('load-failed-what').textContent,
          fix: document.getElementById('load-failed-fix').textContent,
          loading: !document.getElementById('loading').hidden })""")
    assert shown["what"].startswith("The page's program did not load: "), shown
    assert says in shown["fix"] and not shown["loading"], shown


def test_close_at_continue_ends_the_run_as_interrupted(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    result = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      await page.start();
      const requests = page.serial.requests();
      await page.close();
      return { outcome: document.getElementById('status').dataset.outcome, log: page.logText,
               status: document.getElementById('status').textContent,
               sent: page.serial.requests() - requests, version: page.serial.version() };
    })()""")
    assert result["outcome"] == "interrupted", result["status"]
    assert page_log(result["log"]).endswith("\n\n##WARNING##: Update interrupted\n"), result["log"]
    assert result["status"] == "Demo: Interrupted"
    assert result["sent"] == 0 and result["version"] == 0x0110, result


def test_leaving_before_anything_was_written_says_so(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old", timing="QXSIM_TIMING=real;"))
    page.evaluate("window.qxflashPage.start(); true")
    wait_for(page, "window.qxflashPage.busy")
    page.send("Page.navigate", url="about:blank")  # the tab goes during the device check
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    text = page.evaluate("document.getElementById('interrupted').textContent")
    assert text == ("Demo: The last update in this browser was interrupted when its page was "
                    "left. Nothing had been written to the unit."), text
    assert memory(page) is None, "a unit left whole is not remembered"
