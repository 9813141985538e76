"""The page through the browser's real Web Serial stack, in headless chromium.

Each scenario runs in an umockdev test bed (qxsim-pty --testbed --browser) that shows an emulated
FTDI /dev/ttyUSB0 as a browser's serial enumerator lists it, its line served by the simulator's
unit with the bridge model (at 1 ms latency: the tests' time goes on the checks, the bench measures
the default); the tty's ioctls pass through to the pseudo-terminal. The port is
granted to the test's localhost origin by the managed policy SerialAllowUsbDevicesForUrls, so no
chooser opens. The page's log is compared with the command line's for the same settings.

  tests/web/realstack_test.py SITE_DIR CLI_BUILD_DIR [NAME,NAME...]

Needs root (the managed policy goes to /etc/chromium/policies/managed for the run).
"""

import contextlib
import json
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from web_test import RUN_WITH_ANSWERS, cli_log, page_log, run_counted  # noqa: E402

POLICY_DIR = pathlib.Path("/etc/chromium/policies/managed")
POLICY_FILE = POLICY_DIR / "qxflash-web-test.json"
FTDI_VENDOR, FT232R_PRODUCT = 0x0403, 0x6001

# (name, simulator settings, outcome the page shows, what else to check)
SCENARIOS = [
    ("full_update_from_older", "QXSIM_FLASH=old", "done", "same_log"),
    ("up_to_date_verified_only", "QXSIM_FLASH=current", "done", "same_log"),
    # The windows leave a unit that still differs at the Continue request; the command line's
    # --yes gives up after its third attempt.
    ("never_verifies", "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF", "stopped", "same_log"),
    # Pulled out while programming: the test bed hangs the tty up as the kernel does.
    ("unplug_while_programming", "QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400", "failed",
     "same_log"),
    ("not_a_unit", "QXSIM_FLASH=old;QXSIM_FAULTS=badsof@all", "failed", "same_log"),
    ("no_port_granted", "QXSIM_DEVICES=none", "failed", "same_log"),
]


@contextlib.contextmanager
def granted_page(site):
    """The site served on localhost, its origin granted the bridge by the managed policy, and a
    headless chromium page showing it (for the length of the block)."""
    from devtools import Browser
    from site_server import SiteServer

    with SiteServer(site) as server:
        policy = {"SerialAllowUsbDevicesForUrls": [{
            "devices": [{"vendor_id": FTDI_VENDOR, "product_id": FT232R_PRODUCT}],
            "urls": [server.url.rstrip("/")]}]}
        POLICY_DIR.mkdir(parents=True, exist_ok=True)
        POLICY_FILE.write_text(json.dumps(policy))
        try:
            # Under umockdev's preload library a process that forks while another of its threads
            # holds the library's lock leaves a child that waits for it for ever, before it can
            # exec; chromium forks its helper processes from a busy browser process. One process
            # forks none.
            with Browser(["--single-process", "--no-zygote"]) as browser:
                browser.page.send("Runtime.enable")
                browser.page.navigate(server.url)
                yield browser.page
        finally:
            POLICY_FILE.unlink(missing_ok=True)


def inner(site):
    """Runs in the test bed: the page runs the update with the granted port."""
    with granted_page(site) as page:
        ports = page.evaluate("navigator.serial.getPorts().then((ports) => ports.length)")
        result = page.evaluate(RUN_WITH_ANSWERS)
        result["ports"] = ports
    print(json.dumps(result))


def run_scenario(site, cli_build, name, settings, outcome, kind):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QXSIM_")}
    for pair in settings.split(";"):
        key, _, value = pair.partition("=")
        env[key] = value
    done = subprocess.run(
        [str(cli_build / "sim/qxsim-pty"), "--low-latency", "--testbed", "--browser", "--",
         "/usr/bin/python3",
         __file__, "--inner", str(site)],
        env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        raise AssertionError(f"the test bed's run failed ({done.returncode}):\n{done.stderr}")
    result = json.loads(lines[-1])
    got = page_log(result["log"])
    expected_ports = 0 if "QXSIM_DEVICES=none" in settings else 1
    if result["ports"] != expected_ports:
        raise AssertionError(f"{result['ports']} ports granted, expected {expected_ports}")
    if kind == "same_log":
        expected = cli_log(cli_build, settings)
        if got != expected:
            raise AssertionError(f"log differs:\n--- page\n{got}--- command line\n{expected}")
    if result["outcome"] != outcome:
        raise AssertionError(f"outcome {result['outcome']} ({result['status']}), expected {outcome}")


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2])
        return 0
    site, cli_build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    names = sys.argv[3].split(",") if len(sys.argv) > 3 else [""]
    selected = [s for s in SCENARIOS if any(name in s[0] for name in names)]
    return run_counted([(f"real_web_serial_{row[0]}",
                         lambda row=row: run_scenario(site, cli_build, *row)) for row in selected])

if __name__ == "__main__":
    sys.exit(main())
