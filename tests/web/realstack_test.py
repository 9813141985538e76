"""The page through the browser's real Web Serial stack, in headless chromium.

Each scenario runs in an umockdev test bed (qxsim-pty --testbed --browser) that shows an emulated
FTDI /dev/ttyUSB0 as a browser's serial enumerator lists it, its line served by the simulator's
unit with the bridge model (at 1 ms latency: the tests' time goes on the checks, the bench measures
the default); the tty's ioctls pass through to the pseudo-terminal. The port is
granted to the test's localhost origin by the managed policy SerialAllowUsbDevicesForUrls, so no
chooser opens. The page's log is compared with the command line's for the same settings.

  python3 -m pytest tests/web/realstack_test.py [-k NAME]

Needs root (the managed policy goes to /etc/chromium/policies/managed for the run). The test bed
runs this file again as its inner program: `realstack_test.py --inner SITE_DIR`.
"""

import contextlib
import json
import os
import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from web_pages import RUN_WITH_ANSWERS, cli_log, page_log  # noqa: E402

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


@pytest.mark.realstack
@pytest.mark.parametrize("name,settings,outcome,kind", SCENARIOS,
                         ids=[row[0] for row in SCENARIOS])
def test_real_web_serial(site, cli_build, name, settings, outcome, kind):
    if os.geteuid() != 0:
        pytest.skip("the managed policy that grants the port needs root")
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
    assert done.returncode == 0 and lines, \
        f"the test bed's run failed ({done.returncode}):\n{done.stderr}"
    result = json.loads(lines[-1])
    got = page_log(result["log"])
    expected_ports = 0 if "QXSIM_DEVICES=none" in settings else 1
    assert result["ports"] == expected_ports, f"{result['ports']} ports granted"
    if kind == "same_log":
        assert got == cli_log(cli_build, settings), f"log differs ({name})"
    assert result["outcome"] == outcome, result["status"]


if __name__ == "__main__" and sys.argv[1:2] == ["--inner"]:
    inner(sys.argv[2])
