"""The page's tests in headless chromium, driven through the DevTools protocol.

The page runs its own logic (serial binding, Web Serial module, controller) against the demo's
simulated serial port, whose unit is the simulator's device model compiled to WebAssembly, in
instant timing. Each scenario's log is compared byte for byte with the command line's log for
the same simulator settings (build/ci's qxflash over build/ci's simulated driver).

  tests/web/web_test.py SITE_DIR CLI_BUILD_DIR [NAME_FILTER]

Prints one line per test and closes with 'N passed, N failed'; exits 1 on any failure.
"""

import os
import pathlib
import subprocess
import sys
import time
import traceback
from urllib.parse import quote

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from devtools import Browser  # noqa: E402
from site_server import SiteServer  # noqa: E402

INTERRUPTED_INCOMPLETE = ("##WARNING##: Update interrupted: the firmware image is incomplete, "
                          "update the unit again before use")
IO_ERROR = "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***"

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

RUN_WITH_ANSWERS = """(async () => {
  const page = window.qxflashPage;
  const status = document.getElementById('status');
  await page.start();
  for (let answers = 0; answers < 3 && status.dataset.outcome === 'stopped'; ++answers) {
    await page.continueRun();
  }
  return { log: page.logText, outcome: status.dataset.outcome, status: status.textContent,
           progress: document.getElementById('progress').value };
})()"""


def demo_url(server, settings, extra=""):
    url = f"{server.url}?demo={quote('QXSIM_TIMING=instant;' + settings, safe='=')}"
    return url + (f"&{extra}" if extra else "")


def cli_log(cli_build, settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QXSIM_")}
    env["LD_LIBRARY_PATH"] = str(cli_build / "sim")
    for pair in settings.split(";"):
        name, _, value = pair.partition("=")
        env[name] = value
    done = subprocess.run([str(cli_build / "src/cli/qxflash"), "--yes"], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return done.stdout.decode("latin-1")


def page_log(text):
    return text.replace("\r\n", "\n")


class Context:
    def __init__(self, browser, server, cli_build):
        self.browser = browser
        self.page = browser.page
        self.server = server
        self.cli_build = cli_build


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def scenario_test(name, settings, outcome, extra=""):
    def run(ctx):
        ctx.page.navigate(demo_url(ctx.server, settings, extra))
        result = ctx.page.evaluate(RUN_WITH_ANSWERS)
        expected = cli_log(ctx.cli_build, settings)
        got = page_log(result["log"])
        check(got == expected, f"page log differs from the command line's:\n--- page\n{got}"
                               f"--- command line\n{expected}")
        check(result["outcome"] == outcome,
              f"outcome {result['outcome']!r} ({result['status']}), expected {outcome!r}")
        if outcome == "done":
            check(result["progress"] == 1, f"progress ends at {result['progress']}")
            check(not any(line.startswith("*** Error") for line in got.splitlines()),
                  "a done run shows an error line")
        else:
            check("-- End --" not in got, "a run that did not verify shows the closing line")
    run.__name__ = f"log_equals_command_line_{name}"
    return run


def test_no_port_granted(ctx):
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old", NO_PORT))
    result = ctx.page.evaluate(RUN_WITH_ANSWERS)
    expected = cli_log(ctx.cli_build, "QXSIM_DEVICES=none")
    check(page_log(result["log"]) == expected, f"log:\n{page_log(result['log'])}")
    check(result["status"] == "Failed: No USB device(s) connected", result["status"])


def test_unplug_while_programming_never_claims_success(ctx):
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400"))
    result = ctx.page.evaluate(RUN_WITH_ANSWERS)
    lines = page_log(result["log"]).splitlines()
    check(lines[-1] == IO_ERROR, f"last line {lines[-1]!r}")
    check(result["outcome"] == "failed", result["status"])
    # Pulled out after the erase: the image is incomplete, as the windows' status line says.
    check(result["status"] == "Failed: I/O error detected. Device been disconnected ?; the "
          "firmware image is incomplete, update the unit again before use", result["status"])
    # The port is gone from the granted list, as a browser shows an unplugged device.
    check(ctx.page.evaluate("window.qxflashPage.binding.refresh()") == 0, "port still listed")


def test_close_during_programming_interrupts(ctx):
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old"))
    result = ctx.page.evaluate("""(async () => {
      const page = window.qxflashPage;
      await page.start();
      const run = page.continueRun();
      await new Promise((resolve) => {
        const poll = () => document.getElementById('progress').value > 0.3 ? resolve()
                                                                           : setTimeout(poll, 5);
        poll();
      });
      await page.close();
      await run;
      const status = document.getElementById('status');
      return { log: page.logText, status: status.textContent, outcome: status.dataset.outcome,
               busy: page.busy, left: localStorage.getItem('qxflash.runUnderWay'),
               start: document.getElementById('start').disabled };
    })()""")
    lines = page_log(result["log"]).splitlines()
    check(lines[-2:] == ["", INTERRUPTED_INCOMPLETE], f"log ends {lines[-2:]}")
    check(result["outcome"] == "interrupted", result["outcome"])
    check(result["status"] == "Interrupted: the firmware image is incomplete, update the unit "
                              "again before use", result["status"])
    check(not result["busy"] and not result["start"] and result["left"] is None,
          f"page not back at rest: {result}")


def test_leaving_during_a_run_asks_and_next_visit_says_so(ctx):
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old"))
    asked = ctx.page.evaluate("""(async () => {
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
    check(asked == {"atRest": False, "running": True}, f"beforeunload: {asked}")
    # The tab goes while the run is under way (its page is replaced); the next visit says so.
    ctx.page.send("Page.navigate", url="about:blank")
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old"))
    notice = ctx.page.evaluate("""(() => {
      const notice = document.getElementById('interrupted');
      return { hidden: notice.hidden, text: notice.textContent,
               left: localStorage.getItem('qxflash.runUnderWay') };
    })()""")
    check(not notice["hidden"] and notice["text"].endswith(INTERRUPTED_INCOMPLETE),
          f"notice: {notice}")
    check(notice["left"] is None, "the note stays for later visits")


def test_page_sees_the_dots_as_they_are_written(ctx):
    # A timer of the page samples the log while the core waits between step 1's dots: it only
    # runs if the core gives the page its turns.
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=current"))
    seen = ctx.page.evaluate("""(async () => {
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
        check(step1 + dots in seen, f"step 1 never seen with {dots!r}: {seen}")


def test_keyboard_alone_runs_an_update(ctx):
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old"))

    def press(key, code, key_code):
        for kind in ("keyDown", "keyUp"):
            ctx.page.send("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                          windowsVirtualKeyCode=key_code, text="\r" if key == "Enter" else "")

    def wait_for(expression):
        ctx.page.evaluate(f"""new Promise((resolve) => {{
          const poll = () => ({expression}) ? resolve(true) : setTimeout(poll, 10);
          poll();
        }})""")

    check(ctx.page.evaluate("document.activeElement.id") == "start", "Start has no focus")
    press("Enter", "Enter", 13)
    wait_for("document.getElementById('status').dataset.outcome === 'stopped'")
    check(ctx.page.evaluate("document.activeElement.id") == "continue", "Continue has no focus")
    press("Enter", "Enter", 13)
    wait_for("document.getElementById('status').dataset.outcome === 'done'")
    check(ctx.page.evaluate("document.activeElement.id") == "close", "Close has no focus")
    press("Tab", "Tab", 9)
    check(ctx.page.evaluate("document.activeElement.id") == "save", "Tab does not reach Save log")


def test_without_web_serial_names_the_browsers(ctx):
    script = ctx.page.send("Page.addScriptToEvaluateOnNewDocument",
                           source="delete Navigator.prototype.serial;")["identifier"]
    try:
        ctx.page.navigate(ctx.server.url,
                          ready="!document.getElementById('unsupported').hidden")
        text = ctx.page.evaluate("document.getElementById('unsupported').textContent")
        for browser in ("Chrome", "Edge", "Opera", "Firefox 151", "Safari"):
            check(browser in text, f"{browser} not named")
        check(ctx.page.evaluate("document.getElementById('updater').hidden"), "updater shown")
        check(ctx.page.evaluate("!!document.querySelector('#unsupported a[href=\"downloads/\"]')"),
              "no link to the desktop downloads")
        # This build carries no downloads/: once the page has read its release, the link stays
        # hidden (release_test.py shows it on a site that carries them).
        ctx.page.evaluate("""new Promise((done) => { const poll = () =>
          document.getElementById('release').textContent ? done(true) : setTimeout(poll, 10);
          poll(); })""")
        check(ctx.page.evaluate("document.getElementById('downloads').hidden"),
              "a dead link to the desktop downloads")
    finally:
        ctx.page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=script)


def test_renders_at_200_percent_zoom(ctx):
    # 200 % of a 1280-pixel window: 640 CSS pixels at two device pixels each.
    ctx.page.send("Emulation.setDeviceMetricsOverride", width=640, height=720,
                  deviceScaleFactor=2, mobile=False)
    try:
        ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old"))
        layout = ctx.page.evaluate("""(() => {
          const inside = (id) => {
            const box = document.getElementById(id).getBoundingClientRect();
            return box.left >= 0 && box.right <= window.innerWidth && box.width > 0;
          };
          return { overflow: document.documentElement.scrollWidth > window.innerWidth,
                   controls: ['start', 'continue', 'close', 'save', 'connect', 'log', 'progress']
                       .every(inside) };
        })()""")
        check(layout == {"overflow": False, "controls": True}, f"layout at 200 %: {layout}")
    finally:
        ctx.page.send("Emulation.clearDeviceMetricsOverride")


def test_no_request_leaves_the_origin(ctx):
    ctx.page.send("Network.enable")
    ctx.page.clear_events()
    try:
        ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=old"))
        ctx.page.evaluate(RUN_WITH_ANSWERS)
        ctx.page.evaluate("window.qxflashPage.saveLog()")
        requests = [e["request"]["url"] for e in ctx.page.events("Network.requestWillBeSent")]
    finally:
        ctx.page.send("Network.disable")
    origin = ctx.server.url.rstrip("/")
    outside = [url for url in requests
               if not (url.startswith(origin + "/") or url.startswith(("blob:" + origin, "data:")))]
    check(requests, "no request seen at all")
    check(not outside, f"requests outside {origin}: {outside}")
    check(any(url.endswith("qxflash.wasm") for url in requests), "the program was not loaded")


def test_works_offline_once_loaded(ctx):
    ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=current"))
    ctx.page.evaluate("navigator.serviceWorker.ready.then(() => true)")
    ctx.page.send("Network.enable")
    ctx.page.send("Network.emulateNetworkConditions", offline=True, latency=0,
                  downloadThroughput=-1, uploadThroughput=-1)
    try:
        ctx.page.navigate(demo_url(ctx.server, "QXSIM_FLASH=current"))
        result = ctx.page.evaluate(RUN_WITH_ANSWERS)
    finally:
        ctx.page.send("Network.emulateNetworkConditions", offline=False, latency=0,
                      downloadThroughput=-1, uploadThroughput=-1)
        ctx.page.send("Network.disable")
    check(result["outcome"] == "done", f"offline run: {result['status']}")


TESTS = [scenario_test(*row) for row in SCENARIOS] + [
    test_no_port_granted,
    test_unplug_while_programming_never_claims_success,
    test_close_during_programming_interrupts,
    test_leaving_during_a_run_asks_and_next_visit_says_so,
    test_page_sees_the_dots_as_they_are_written,
    test_keyboard_alone_runs_an_update,
    test_without_web_serial_names_the_browsers,
    test_renders_at_200_percent_zoom,
    test_no_request_leaves_the_origin,
    test_works_offline_once_loaded,
]


def run_counted(tests):
    """Runs (name, callable) pairs, prints a line each and the closing count; the exit status."""
    passed = failed = 0
    for name, test in tests:
        started = time.monotonic()
        try:
            test()
            passed += 1
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception:  # noqa: BLE001 - every failure is reported and counted
            failed += 1
            print(f"FAIL {name}\n{traceback.format_exc()}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    site = pathlib.Path(sys.argv[1])
    cli_build = pathlib.Path(sys.argv[2])
    selected = [t for t in TESTS if len(sys.argv) < 4 or sys.argv[3] in t.__name__]
    with SiteServer(site) as server, Browser() as browser:
        ctx = Context(browser, server, cli_build)
        ctx.page.send("Runtime.enable")
        ctx.page.send("Page.enable")
        return run_counted([(test.__name__, lambda test=test: test(ctx)) for test in selected])

if __name__ == "__main__":
    sys.exit(main())
