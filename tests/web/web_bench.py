"""Benchmarks the page through the browser's own Web Serial stack (scripts/bench --web).

In the umockdev test bed of the real-stack tests (qxsim-pty --testbed --browser, the unit's wire
and flash modelled in real time, the bridge at its latency timer without the event character, as
a browser leaves it), at the OS's default 16 ms and at 1 ms:
  - a full update of an out-of-date unit through the page in headless chromium;
  - the same update by the native command line (kernel backend) over the same emulated port;
  - a bare Web Serial echo loop in the same browser: the update's requests and replies sent by
    plain JavaScript, which is the browser's own floor.
Three rounds; each prints the page's time, the floor (the echo loop of the update's own traffic
plus the procedure's 400 ms of waits), their ratio, the native tool's time (its wall time in the
test bed, set-up included), and the page's own cost per request over the floor, as a mean
((page - floor) / requests: a median of requests is not observable from outside the page; the
figure is the rounds' median). At 16 ms the last round's page against the timer's arithmetic
(each reply reaches the host at the first expiry of the free-running latency timer after it has
arrived). Also the page's load time and transfer size. Needs root (the managed policy).

  tests/web/web_bench.py SITE_DIR CLI_BUILD_DIR
"""

import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

ROUNDS = 3

# The procedure's own waits per run (10 ms after the open, three 130 ms pauses of step 1).
PROCEDURE_WAITS_MS = 400

# The update's own traffic (link check, 20 version reads, the record's erase and write, three
# sector erases, the image written and read back in 256-byte frames), sent by plain JavaScript:
# each request written, its whole reply awaited.
ECHO = """(async () => {
  const IMAGE = 169216;
  const frame = (code, payload) => {
    const n = payload.length;
    return Uint8Array.from([0x02, code, 0x10 | (n >> 8), n & 0xff, ...payload, 0x03]);
  };
  const addr = (a) => [(a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff];
  const requests = [[frame(2, []), 8]];
  for (let i = 0; i < 20; ++i) requests.push([frame(4, [...addr(0x3fffc), 3]), 9]);
  requests.push([frame(5, addr(0x3fffc)), 5], [frame(3, [...addr(0x3fffc), 3, 0x73, 0x13, 1, 0x20]), 5]);
  for (const sector of [0, 0x10000, 0x20000]) requests.push([frame(5, addr(sector)), 5]);
  for (let at = 0; at < IMAGE; at += 256) {
    const c = Math.min(256, IMAGE - at);
    requests.push([frame(3, [...addr(at), c - 1, ...new Uint8Array(c).fill(0xff)]), 5]);
  }
  for (let at = 0; at < IMAGE; at += 256) {
    const c = Math.min(256, IMAGE - at);
    requests.push([frame(4, [...addr(at), c - 1]), 5 + c]);
  }
  const [port] = await navigator.serial.getPorts();
  await port.open({ baudRate: 460800, dataBits: 8, stopBits: 1, parity: 'none',
                    flowControl: 'none' });
  const writer = port.writable.getWriter();
  const reader = port.readable.getReader();
  const start = performance.now();
  for (const [request, replyLength] of requests) {
    await writer.write(request);
    for (let got = 0; got < replyLength;) {
      const { value } = await reader.read();
      got += value.length;
    }
  }
  const ms = performance.now() - start;
  reader.releaseLock();
  writer.releaseLock();
  await port.close();
  return { ms, requests: requests.length };
})()"""

PAGE_RUN = """(async () => {
  const page = window.qxflashPage;
  const start = performance.now();
  await page.start();
  await page.continueRun();
  const load = performance.getEntriesByType('navigation')[0];
  const bytes = performance.getEntriesByType('resource')
      .reduce((sum, entry) => sum + entry.transferSize, load.transferSize);
  return { ms: performance.now() - start, status: document.getElementById('status').textContent,
           loadMs: load.loadEventEnd - load.startTime, bytes };
})()"""


def inner(site, what):
    from realstack_test import granted_page

    with granted_page(site) as page:
        result = page.evaluate(ECHO if what == "echo" else PAGE_RUN)
    print(json.dumps(result))


def tick_arithmetic_ms(latency_ms):
    """The update's own traffic (as ECHO sends it) against a free-running latency timer: each
    request is sent as soon as the last reply came, at one of the timer's expiries, and its reply
    (wire there and back, and the flash's time) reaches the host at the first expiry after it
    has all arrived; plus the procedure's waits."""
    def wire_ms(count):
        return count * 10 * 1000 / 460800

    image, page = 169216, 256
    # (request bytes, flash ms, reply bytes) per request, in ECHO's order
    traffic = [(6, 0, 8)] + [(10, 0, 9)] * 20 + [(9, 400, 5), (13, 0.5, 5)] + [(9, 400, 5)] * 3
    chunks = [min(page, image - at) for at in range(0, image, page)]
    traffic += [(c + 9, 0.5, 5) for c in chunks] + [(10, 0, 5 + c) for c in chunks]
    total = 0.0
    for request, flash, reply in traffic:
        took = wire_ms(request) + flash + wire_ms(reply)
        total += -(-took // latency_ms) * latency_ms  # up to the next expiry
    return total + PROCEDURE_WAITS_MS, len(traffic)


def in_bed(cli_build, low_latency, command):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QXSIM_")}
    env.update(QXSIM_FLASH="old", QXSIM_TIMING="real", QXFLASH_BACKEND="kernel")
    bed = [str(cli_build / "sim/qxsim-pty")] + (["--low-latency"] if low_latency else [])
    started = time.monotonic()
    done = subprocess.run(bed + ["--testbed", "--browser", "--"] + command, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    wall = (time.monotonic() - started) * 1000
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr[-2000:]}")
    return done.stdout, wall


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
        return 0
    site, cli_build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    me = ["/usr/bin/python3", __file__, "--inner", str(site)]
    print(f"{'round':5} {'latency':8} {'page s':>8} {'floor s':>8} {'page/floor':>11} "
          f"{'native s':>9} {'page own ms/request':>20}")
    # The page and its floor run one after the other: on a shared machine one round's
    # difference is noisy, so the rounds' median is the figure.
    owns = {"16 ms": [], "1 ms": []}
    for round_ in range(1, ROUNDS + 1):
        rows = []
        for latency, low in (("16 ms", False), ("1 ms", True)):
            page = json.loads(in_bed(cli_build, low, me + ["page"])[0].splitlines()[-1])
            echo = json.loads(in_bed(cli_build, low, me + ["echo"])[0].splitlines()[-1])
            # The native tool's wall time includes the test bed's set-up, as the page's does
            # not: an upper bound of the tool's own time.
            _, native_ms = in_bed(cli_build, low, [str(cli_build / "src/cli/qxflash"), "--yes"])
            own = (page["ms"] - PROCEDURE_WAITS_MS - echo["ms"]) / echo["requests"]
            rows.append((latency, page, echo, native_ms, own))
            owns[latency].append(own)
            floor = echo["ms"] + PROCEDURE_WAITS_MS
            print(f"{round_:<5} {latency:8} {page['ms'] / 1000:8.2f} {floor / 1000:8.2f} "
                  f"{page['ms'] / floor:11.2f} {native_ms / 1000:9.2f} {own:20.2f}   "
                  f"({page['status']})", flush=True)
    for latency, values in owns.items():
        values.sort()
        print(f"page own cost per request at {latency}: median of {len(values)} rounds "
              f"{values[len(values) // 2]:.2f} ms (target: at most 0.2 ms)")
    # Without the event character every reply's tail waits for the latency timer. Met at a
    # random moment that is half a period on average: the 1 ms floor plus (16 - 1) / 2 ms per
    # request. But each request goes out as soon as the last reply came, at an expiry of the
    # free-running timer, so every reply meets the timer at the same phase and waits until the
    # first expiry after it has arrived: the timer's arithmetic counts those expiries.
    slow, fast = rows[0], rows[1]
    half = fast[2]["ms"] + PROCEDURE_WAITS_MS + fast[2]["requests"] * (16 - 1) / 2
    ticks, requests = tick_arithmetic_ms(16)
    if requests != slow[2]["requests"]:
        raise RuntimeError(f"the arithmetic counts {requests} requests, the echo sent "
                           f"{slow[2]['requests']}")
    print(f"at 16 ms, page / the timer's arithmetic ({ticks / 1000:.2f} s: each reply at the first "
          f"expiry after it has arrived) = {slow[1]['ms'] / ticks:.3f} (target: within 3 %)")
    print(f"  (page / the 1 ms floor + {requests} x 7.5 ms, half a period each, "
          f"{half / 1000:.2f} s = {slow[1]['ms'] / half:.3f}: a lock-step exchange does not meet "
          "the timer at random moments)")
    page = rows[0][1]
    print(f"page load {page['loadMs']:.0f} ms, {page['bytes'] / 1024:.0f} KiB transferred "
          "(uncompressed, from localhost)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
