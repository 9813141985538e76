"""What the page's tests share: the demo's address for simulator settings, the command line's
log for the same settings, a run that answers Continue as `qxflash --yes` does, and waiting for a
condition in the page."""

import os
import subprocess
from urllib.parse import quote

INTERRUPTED_INCOMPLETE = ("##WARNING##: Update interrupted: the firmware image is incomplete, "
                          "update the unit again before use")
IO_ERROR = "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***"

# A run as `qxflash --yes` answers it: Continue up to three times.
RUN_WITH_ANSWERS = """(async () => {
  const page = window.qxflashPage;
  const status = document.getElementById('status');
  await page.start();
  for (let answers = 0; answers < 3 && status.dataset.outcome === 'stopped'; ++answers) {
    await page.continueRun();
  }
  return { log: page.logText, outcome: status.dataset.outcome, status: status.textContent,
           advice: document.getElementById('advice').textContent,
           progress: document.getElementById('progress').value };
})()"""


def demo_url(server, settings, extra="", timing="QXSIM_TIMING=instant;"):
    url = f"{server.url}?demo={quote(timing + settings, safe='=')}"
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


def wait_for(page, expression, timeout_ms=60000):
    """Waits in the page until `expression` is true; fails after `timeout_ms`."""
    ok = page.evaluate(f"""new Promise((resolve) => {{
      const until = performance.now() + {timeout_ms};
      const poll = () => ({expression}) ? resolve(true)
          : performance.now() > until ? resolve(false) : setTimeout(poll, 5);
      poll();
    }})""")
    assert ok, f"never true: {expression}"


def press(page, key, code, key_code):
    for kind in ("keyDown", "keyUp"):
        page.send("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                  windowsVirtualKeyCode=key_code,
                  text={"Enter": "\r", " ": " "}.get(key, ""))
