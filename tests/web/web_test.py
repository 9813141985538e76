"""The page's tests in headless chromium, driven through the DevTools protocol.

The page runs its own logic (serial binding, Web Serial module, controller) against the demo's
simulated serial port, whose unit is the simulator's device model compiled to WebAssembly, in
instant timing. Each scenario's log is compared byte for byte with the command line's log for
the same simulator settings (build/ci's qxflash over build/ci's simulated driver).

  python3 -m pytest tests/web/web_test.py [-k NAME]
"""

import pytest

from web_pages import (INTERRUPTED_INCOMPLETE, IO_ERROR, RUN_WITH_ANSWERS, cli_log, demo_url,
                       page_log, press, wait_for)

# Request numbers of an update from v1.10: 1 the link check, 2..21 the version reads, 22 and 23
# the version record's erase and write, 24..26 the sector erases, 27..687 the image's writes,
# 688..1348 its reads.
LINK, VERSION_READ, RECORD_WRITE, IMAGE_WRITE, IMAGE_READ = 1, 9, 23, 300, 1000

# (name, simulator settings, outcome the page shows). Each kind of fault at a few positions; the
# command line (--yes) answers Continue as the test does (up to three times).
SCENARIOS = [
    ("full_update", "QXSIM_FLASH=old", "done"),
    ("up_to_date", "QXSIM_FLASH=current", "done"),
    ("mismatch_reprogrammed", "QXSIM_FLASH=mismatch", "done"),
    ("never_verifies", "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF", "stopped"),
] + [
    (f"{kind}_at_{where}", f"QXSIM_FLASH=old;QXSIM_FAULTS={kind}@{where}", "failed")
    for kind, positions in [
        ("nack", [LINK, RECORD_WRITE, IMAGE_READ]),
        ("badcode", [VERSION_READ, IMAGE_WRITE]),
        ("badsof", [LINK, IMAGE_READ]),
        ("badeof", [VERSION_READ, IMAGE_WRITE]),
        ("short", [LINK, IMAGE_WRITE]),
        ("oversize", [VERSION_READ, IMAGE_READ]),
        ("readshort", [VERSION_READ, IMAGE_READ]),
        ("readlong", [VERSION_READ, IMAGE_READ]),
        ("writefail", [LINK, IMAGE_WRITE]),
        ("readfail", [VERSION_READ, IMAGE_READ]),
        ("vanish", [LINK, RECORD_WRITE, IMAGE_WRITE, IMAGE_READ]),
        ("noreply", [VERSION_READ]),
    ]
    for where in positions
]

# The page without a device: the demo's port not granted.
NO_PORT = "granted=0"


@pytest.mark.parametrize("name,settings,outcome", SCENARIOS,
                         ids=[row[0] for row in SCENARIOS])
def test_log_equals_command_line(page, site_server, cli_build, name, settings, outcome):
    page.navigate(demo_url(site_server, settings))
    result = page.evaluate(RUN_WITH_ANSWERS)
    expected = cli_log(cli_build, settings)
    got = page_log(result["log"])
    assert got == expected, f"page log differs from the command line's ({name})"
    assert result["outcome"] == outcome, result["status"]
    if outcome == "done":
        assert result["progress"] == 1
        assert not any(line.startswith("*** Error") for line in got.splitlines())
    else:
        assert "-- End --" not in got, "a run that did not verify shows the closing line"


def test_no_port_granted(page, site_server, cli_build):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old", NO_PORT))
    # Start waits for a unit; Connect has the focus.
    assert page.evaluate("document.getElementById('start').disabled")
    assert page.evaluate("document.activeElement.id") == "connect"
    # The program itself, run without a port (one that went between Connect and Start).
    result = page.evaluate(RUN_WITH_ANSWERS)
    expected = cli_log(cli_build, "QXSIM_DEVICES=none")
    assert page_log(result["log"]) == expected, f"log:\n{page_log(result['log'])}"
    assert result["status"] == "Demo: Failed: No USB device(s) connected", result["status"]
    assert "cable" in result["advice"] and "Connect" in result["advice"], result["advice"]


def test_unplug_while_programming_never_claims_success(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400"))
    result = page.evaluate(RUN_WITH_ANSWERS)
    lines = page_log(result["log"]).splitlines()
    assert lines[-1] == IO_ERROR, f"last line {lines[-1]!r}"
    assert result["outcome"] == "failed", result["status"]
    # Pulled out after the erase: the image is incomplete, as the windows' status line says.
    assert result["status"] == ("Demo: Failed: I/O error detected. Device been disconnected ?; "
                                "the firmware image is incomplete, update the unit again before "
                                "use"), result["status"]
    # The port is gone from the granted list, as a browser shows an unplugged device.
    assert page.evaluate("window.qxflashPage.binding.refresh()") == 0, "port still listed"


def test_close_during_programming_interrupts(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    result = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      await page.start();
      const run = page.continueRun();
      await new Promise((resolve) => {
        const poll = () => document.getElementById('progress').value > 0.3 ? resolve()
                                                                           : setTimeout(poll, 5);
        poll();
      });
      const closing = page.close();
      const asked = document.getElementById('confirm-stop').open;
      document.getElementById('stop-anyway').click();
      await closing;
      await run;
      const status = document.getElementById('status');
      return { log: page.logText, status: status.textContent, outcome: status.dataset.outcome,
               busy: page.busy, asked, memory: localStorage.getItem('qxflash.demo.unitState'),
               start: document.getElementById('start').disabled,
               continue: document.getElementById('continue').disabled };
    })()""")
    lines = page_log(result["log"]).splitlines()
    assert lines[-2:] == ["", INTERRUPTED_INCOMPLETE], f"log ends {lines[-2:]}"
    assert result["outcome"] == "interrupted", result["outcome"]
    assert result["status"] == ("Demo: Interrupted: the firmware image is incomplete, update "
                                "the unit again before use"), result["status"]
    assert result["asked"], "Close stopped a run that writes the flash without asking"
    assert not result["busy"] and not result["start"] and result["continue"], result
    # The unit's image is incomplete until an image verifies: the next visit is told so.
    assert result["memory"] == '{"running":false,"incomplete":true}', result["memory"]


def test_leaving_during_a_run_asks_and_next_visit_says_so(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    asked = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      const leave = () => {
        const event = new Event('beforeunload', { cancelable: true });
        window.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const atRest = leave();
      await page.start();
      page.continueRun();
      await new Promise((resolve) => {
        const poll = () => document.getElementById('progress').value > 0.2 ? resolve()
                                                                           : setTimeout(poll, 5);
        poll();
      });
      return { atRest, running: leave() };
    })()""")
    assert asked == {"atRest": False, "running": True}, f"beforeunload: {asked}"
    # The tab goes while the run is under way (its page is replaced); the next visit says so.
    page.send("Page.navigate", url="about:blank")
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
    notice = page.evaluate("""(() => {
      const notice = document.getElementById('interrupted');
      return { hidden: notice.hidden, text: notice.textContent,
               memory: localStorage.getItem('qxflash.demo.unitState') };
    })()""")
    assert not notice["hidden"], notice
    # A sentence, without the log's prefix.
    assert notice["text"] == ("Demo: The last update in this browser was interrupted when its "
                              "page was left. The firmware image is incomplete, update the unit "
                              "again before use."), notice
    # The run is over, the unit's incomplete image is still known.
    assert notice["memory"] == '{"running":false,"incomplete":true}', notice


def test_page_sees_the_dots_as_they_are_written(page, site_server):
    # A timer of the page samples the log while the core waits between step 1's dots: it only
    # runs if the core gives the page its turns.
    page.navigate(demo_url(site_server, "QXSIM_FLASH=current"))
    seen = page.evaluate("""(async () => {
      const page = window.qxflashPage;
      const seen = new Set();
      const sampler = setInterval(() => {
        const first = page.logText.split('\\r\\n')[0];
        if (first.startsWith('--STEP1--')) {
          seen.add(first);
        }
      }, 5);
      await page.start();
      clearInterval(sampler);
      return [...seen];
    })()""")
    step1 = "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device "
    for dots in (". ", ". . "):
        assert step1 + dots in seen, f"step 1 never seen with {dots!r}: {seen}"


def test_keyboard_alone_runs_an_update(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))

    assert page.evaluate("document.activeElement.id") == "start", "Start has no focus"
    press(page, "Enter", "Enter", 13)
    wait_for(page, "document.getElementById('status').dataset.outcome === 'stopped'")
    assert page.evaluate("document.activeElement.id") == "continue", "Continue has no focus"
    press(page, "Enter", "Enter", 13)
    wait_for(page, "document.getElementById('status').dataset.outcome === 'done'")
    assert page.evaluate("document.activeElement.id") == "close", "Close has no focus"
    press(page, "Tab", "Tab", 9)
    assert page.evaluate("document.activeElement.id") == "save", "Tab does not reach Save log"


def test_without_web_serial_names_the_browsers(page, site_server):
    script = page.send("Page.addScriptToEvaluateOnNewDocument",
                       source="delete Navigator.prototype.serial;")["identifier"]
    try:
        page.navigate(site_server.url,
                      ready="!document.getElementById('unsupported').hidden")
        text = page.evaluate("document.getElementById('unsupported').textContent")
        for browser in ("Chrome", "Edge", "Opera", "Firefox 151", "Safari"):
            assert browser in text, f"{browser} not named"
        assert page.evaluate("document.getElementById('updater').hidden"), "updater shown"
        assert page.evaluate("!!document.querySelector('#unsupported a[href=\"downloads/\"]')"), \
            "no link to the desktop downloads"
        assert page.evaluate("document.getElementById('firefox').hidden"), "Firefox named"
        # Firefox without its add-on is told what to install.
        page.send("Emulation.setUserAgentOverride",
                  userAgent="Mozilla/5.0 (X11; Linux x86_64; rv:151.0) Gecko/20100101 "
                            "Firefox/151.0")
        page.navigate(site_server.url, ready="!document.getElementById('unsupported').hidden")
        assert not page.evaluate("document.getElementById('firefox').hidden"), "no add-on hint"
        # This build carries no downloads/: once the page has read its release, the link stays
        # hidden (release_test.py shows it on a site that carries them).
        page.evaluate("""new Promise((done) => { const poll = () =>
          document.getElementById('release').textContent ? done(true) : setTimeout(poll, 10);
          poll(); })""")
        assert page.evaluate("document.getElementById('downloads').hidden"), \
            "a dead link to the desktop downloads"
    finally:
        page.send("Emulation.setUserAgentOverride", userAgent="")
        page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=script)


def test_renders_at_200_percent_zoom(page, site_server):
    # 200 % of a 1280-pixel window: 640 CSS pixels at two device pixels each.
    page.send("Emulation.setDeviceMetricsOverride", width=640, height=720,
              deviceScaleFactor=2, mobile=False)
    try:
        page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
        layout = page.evaluate("""(() => {
          const inside = (id) => {
            const box = document.getElementById(id).getBoundingClientRect();
            return box.left >= 0 && box.right <= window.innerWidth && box.width > 0;
          };
          return { overflow: document.documentElement.scrollWidth > window.innerWidth,
                   controls: ['start', 'continue', 'close', 'save', 'connect', 'log', 'progress']
                       .every(inside) };
        })()""")
        assert layout == {"overflow": False, "controls": True}, f"layout at 200 %: {layout}"
    finally:
        page.send("Emulation.clearDeviceMetricsOverride")


def test_no_request_leaves_the_origin(page, site_server):
    page.send("Network.enable")
    page.clear_events()
    try:
        page.navigate(demo_url(site_server, "QXSIM_FLASH=old"))
        page.evaluate(RUN_WITH_ANSWERS)
        page.evaluate("window.qxflashPage.saveLog()")
        requests = [e["request"]["url"] for e in page.events("Network.requestWillBeSent")]
    finally:
        page.send("Network.disable")
    origin = site_server.url.rstrip("/")
    outside = [url for url in requests
               if not (url.startswith(origin + "/") or url.startswith(("blob:" + origin, "data:")))]
    assert requests, "no request seen at all"
    assert not outside, f"requests outside {origin}: {outside}"
    assert any(url.endswith("qxflash.wasm") for url in requests), "the program was not loaded"


def test_works_offline_once_loaded(page, site_server):
    page.navigate(demo_url(site_server, "QXSIM_FLASH=current"))
    page.evaluate("navigator.serviceWorker.ready.then(() => true)")
    page.send("Network.enable")
    page.send("Network.emulateNetworkConditions", offline=True, latency=0,
              downloadThroughput=-1, uploadThroughput=-1)
    try:
        page.navigate(demo_url(site_server, "QXSIM_FLASH=current"))
        result = page.evaluate(RUN_WITH_ANSWERS)
    finally:
        page.send("Network.emulateNetworkConditions", offline=False, latency=0,
                  downloadThroughput=-1, uploadThroughput=-1)
        page.send("Network.disable")
    assert result["outcome"] == "done", f"offline run: {result['status']}"


