"""Screenshots of the page in each outcome (done, waiting for Continue, failed, interrupted) at
100 % and 200 % (the device scale factor), in light and dark, for a person to look at.

  /usr/bin/python3 tests/web/screenshots.py SITE_DIR OUT_DIR
"""

import base64
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from devtools import Browser  # noqa: E402
from site_server import SiteServer  # noqa: E402
from web_pages import demo_url  # noqa: E402

OUTCOMES = {
    "done": ("QXSIM_FLASH=old", "await page.start(); await page.continueRun();"),
    "paused": ("QXSIM_FLASH=old", "await page.start();"),
    "failed": ("QXSIM_FLASH=old;QXSIM_FAULTS=vanish@400",
               "await page.start(); await page.continueRun();"),
    "interrupted": ("QXSIM_FLASH=old", "await page.start(); await page.close();"),
}


def main():
    site, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    with SiteServer(site) as server, Browser() as browser:
        page = browser.page
        page.send("Runtime.enable")
        page.send("Page.enable")
        for scale in (1, 2):
            for scheme in ("light", "dark"):
                page.send("Emulation.setDeviceMetricsOverride", width=1280 // scale,
                          height=1000 // scale, deviceScaleFactor=scale, mobile=False)
                page.send("Emulation.setEmulatedMedia",
                          features=[{"name": "prefers-color-scheme", "value": scheme}])
                for name, (settings, actions) in OUTCOMES.items():
                    page.navigate(demo_url(server, settings))
                    page.evaluate("(async () => { const page = window.qxflashPage; "
                                  f"{actions} }})()")
                    shot = page.send("Page.captureScreenshot", format="png",
                                     captureBeyondViewport=True)["data"]
                    path = out / f"{name}-{scale * 100}-{scheme}.png"
                    path.write_bytes(base64.b64decode(shot))
                    print(path)


if __name__ == "__main__":
    main()
