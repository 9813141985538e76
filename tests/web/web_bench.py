"""Benchmarks the page through the browser's own Web Serial stack (scripts/bench web).

In the umockdev test bed of the real-stack tests (qxsim-pty --testbed --browser, the unit's wire
and flash modelled in real time, the bridge at its latency timer without the event character, as
a browser leaves it), at the OS's default 16 ms and at 1 ms, one browser per latency runs, round
after round, interleaved so that both see the same machine:
  - a full update of an out-of-date unit through the page;
  - a bare Web Serial echo loop: the update's requests and replies sent by plain JavaScript, the
    browser's own floor (it leaves the unit out of date again for the next round).
Each request is timed inside the page (and inside the echo loop): from its write to the next
request's write, split into the wait for its reply (until the last reply byte the program read
had arrived in the page) and the page's own part (from there to the next write: the module's
resumption, the core's parsing, the next request's making). The table gives the own part's
median, 90th percentile and maximum per request, the procedure's own waits (gaps of 10 ms and
more, counted) left out, and the rounds' median; beside them the whole-update times, the floor
(echo loop plus the procedure's 400 ms of waits), and the native tool's time over the same port.
It also counts the page's suspensions per request by cause. At 16 ms the last round's page
against the timer's arithmetic. Also the page's load time and transfer size.

  tests/web/web_bench.py SITE_DIR CLI_BUILD_DIR [--rounds N] [--profile]

--profile adds one more page run under Chromium's sampling profiler (DevTools' Profiler domain)
at 1 ms and prints where the page's time goes, by function. Needs root (the managed policy).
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
# each request written, its whole reply awaited. The record it writes is an older version's, so
# that the next round's page finds the unit out of date again.
ECHO = """(async () => {
  const IMAGE = 169216;
  const frame = (code, payload) => {
    const n = payload.length;
    return Uint8Array.from([0x02, code, 0x10 | (n >> 8), n & 0xff, ...payload, 0x03]);
  };
  const addr = (a) => [(a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff];
  const requests = [[frame(2, []), 8]];
  for (let i = 0; i < 20; ++i) requests.push([frame(4, [...addr(0x3fffc), 3]), 9]);
  requests.push([frame(5, addr(0x3fffc)), 5], [frame(3, [...addr(0x3fffc), 3, 0x73, 0x13, 1, 0x10]), 5]);
  for (const sector of [0, 0x10000, 0x20000]) requests.push([frame(5, addr(sector)), 5]);
  for (let at = 0; at < IMAGE; at += 256) {
    const c = Math.min(256, IMAGE - at);
    requests.push([frame(3, [...addr(at), c - 1, ...new Uint8Array(c).fill(0xff)]), 5]);
  }
  for (let at = 0; at < IMAGE; at += 256) {
    const c = Math.min(256, IMAGE - at);
    requests.push([frame(4, [...addr(at), c - 1]), 5 + c]);
  }
  // Just after the page's run the browser may list the port again only a moment later.
  let port;
  for (let tries = 0; !port && tries < 100; ++tries) {
    [port] = await navigator.serial.getPorts();
    if (!port) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await port.open({ baudRate: 460800, dataBits: 8, stopBits: 1, parity: 'none',
                    flowControl: 'none' });
  const writer = port.writable.getWriter();
  const reader = port.readable.getReader();
  const written = [], replied = [];
  const start = performance.now();
  for (const [request, replyLength] of requests) {
    written.push(performance.now());
    await writer.write(request);
    for (let got = 0; got < replyLength;) {
      const { value } = await reader.read();
      got += value.length;
    }
    replied.push(performance.now());
  }
  const ms = performance.now() - start;
  reader.releaseLock();
  writer.releaseLock();
  await port.close();
  return { ms, requests: requests.length, written, replied };
})()"""

PAGE_RUN = """(async () => {
  const page = window.qxflashPage;
  const { RequestTrace } = await import('./serial.js');
  const trace = new RequestTrace();
  page.binding.trace = trace;
  const start = performance.now();
  await page.start();
  await page.continueRun();
  page.binding.trace = null;
  const load = performance.getEntriesByType('navigation')[0];
  const bytes = performance.getEntriesByType('resource')
      .reduce((sum, entry) => sum + entry.transferSize, load.transferSize);
  return { ms: performance.now() - start, status: document.getElementById('status').textContent,
           loadMs: load.loadEventEnd - load.startTime, bytes, written: trace.written,
           replied: trace.replied, writes: page.binding.writes,
           suspensions: page.binding.suspensions };
})()"""


def own_times(run):
    """The page's own part of each request (ms, from the arrival of the last reply byte read to
    the next request's write), and the procedure's waits left out of them."""
    written, replied = run["written"], run["replied"]
    own = [written[i + 1] - replied[i] for i in range(len(written) - 1) if replied[i] > 0]
    waits = [t for t in own if t >= 10]
    return sorted(t for t in own if t < 10), len(waits)


def spread(values):
    return {"median": values[len(values) // 2], "p90": values[int(len(values) * 0.9)],
            "max": values[-1], "mean": sum(values) / len(values)}


def profile_run(page, script):
    """One run of `script` under the sampling profiler: self time by function."""
    page.send("Profiler.enable")
    page.send("Profiler.setSamplingInterval", interval=100)
    page.send("Profiler.start")
    run = page.evaluate(script)
    profile = page.send("Profiler.stop")["profile"]
    page.send("Profiler.disable")
    nodes = {node["id"]: node for node in profile["nodes"]}
    self_ms = {}
    deltas = profile["timeDeltas"][1:] + [0]
    for sample, delta in zip(profile["samples"], deltas):
        frame = nodes[sample]["callFrame"]
        name = f"{frame['functionName'] or '(anonymous)'} {frame['url'].rsplit('/', 1)[-1]}".strip()
        self_ms[name] = self_ms.get(name, 0) + delta / 1000
    run["profile"] = sorted(self_ms.items(), key=lambda item: -item[1])[:16]
    return run


def echo_run(page, url):
    # Now and then the browser does not list the port for a while after the page has closed it;
    # a new document finds it again.
    for attempt in range(3):
        try:
            return page.evaluate(ECHO)
        except Exception as error:  # noqa: BLE001 - the page's error, retried
            print(f"echo loop: {error}; again in a new document", file=sys.stderr)
            page.navigate(url)
    return page.evaluate(ECHO)


def inner(site, rounds, profile):
    import site_server
    from realstack_test import granted_page

    # Cross-origin isolated, the page's clock reads to 5 us instead of 100 us.
    site_server.HEADERS["Cross-Origin-Embedder-Policy"] = "require-corp"
    with granted_page(site) as page:
        if not page.evaluate("crossOriginIsolated"):
            raise RuntimeError("the page is not cross-origin isolated: its clock reads to 100 us")
        url = page.evaluate("location.href")
        for round_ in range(rounds):
            if round_ > 0:
                page.navigate(url)
            print(json.dumps({"page": page.evaluate(PAGE_RUN)}), flush=True)
            print(f"round {round_ + 1}: page done", file=sys.stderr, flush=True)
            print(json.dumps({"echo": echo_run(page, url)}), flush=True)
        if profile:
            page.navigate(url)
            print(json.dumps({"profile": profile_run(page, PAGE_RUN)}), flush=True)
            page.navigate(url)
            print(json.dumps({"profile": profile_run(page, ECHO)}), flush=True)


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


def print_profile(run):
    requests = run.get("writes") or run["requests"]
    what = "page run" if "writes" in run else "echo loop"
    print(f"profile of one {what} at 1 ms ({run['ms'] / 1000:.2f} s, {requests} requests), "
          "self time by function:")
    for name, ms in run["profile"]:
        print(f"  {ms:9.1f} ms {ms * 1000 / requests:8.1f} us/request  {name}")


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], int(sys.argv[3]), sys.argv[4] == "profile")
        return 0
    site, cli_build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else ROUNDS
    profile = "--profile" in sys.argv
    print(f"{'round':5} {'latency':8} {'page s':>7} {'floor s':>8} {'ratio':>6} {'native s':>9} "
          f"{'own/request ms: median':>23} {'p90':>6} {'max':>6} {'mean':>6} {'echo med':>9} "
          f"{'suspensions/request':>20}")
    owns, profiled = {}, []
    for latency, low in (("16 ms", False), ("1 ms", True)):
        me = ["/usr/bin/python3", __file__, "--inner", str(site), str(rounds),
              "profile" if profile and low else "-"]
        # On a loaded machine the browser in the test bed has now and then lost the port for
        # good after a run (it lists none): the latency's rounds start again in a new bed.
        for attempt in range(3):
            try:
                out, _ = in_bed(cli_build, low, me)
                break
            except RuntimeError as error:
                if attempt == 2:
                    raise
                print(f"({latency}: the test bed's run failed, once more: "
                      f"{str(error).splitlines()[-1]})", flush=True)
        results = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        pages = [r["page"] for r in results if "page" in r]
        echoes = [r["echo"] for r in results if "echo" in r]
        # The native tool's wall time includes the test bed's set-up, as the page's does not: an
        # upper bound of the tool's own time.
        _, native_ms = in_bed(cli_build, low, [str(cli_build / "src/cli/qxflash"), "--yes"])
        owns[latency] = []
        for round_, (page, echo) in enumerate(zip(pages, echoes), 1):
            own, waits = own_times(page)
            echo_own, _ = own_times(echo)
            mine, theirs = spread(own), spread(echo_own)
            owns[latency].append(mine["median"])
            floor = echo["ms"] + PROCEDURE_WAITS_MS
            per = {k: v / page["writes"] for k, v in page["suspensions"].items() if v}
            kinds = " ".join(f"{k} {v:.2f}" for k, v in per.items())
            print(f"{round_:<5} {latency:8} {page['ms'] / 1000:7.2f} {floor / 1000:8.2f} "
                  f"{page['ms'] / floor:6.3f} {native_ms / 1000:9.2f} {mine['median']:23.3f} "
                  f"{mine['p90']:6.3f} {mine['max']:6.2f} {mine['mean']:6.3f} "
                  f"{theirs['median']:9.3f}   {kinds}  ({waits} waits left out; "
                  f"{page['status']})", flush=True)
        if latency == "16 ms":
            slow = (pages[-1], echoes[-1])
        else:
            fast = (pages[-1], echoes[-1])
        profiled += [r["profile"] for r in results if "profile" in r]
    for latency, values in owns.items():
        values.sort()
        print(f"page's own part per request at {latency}: median of {len(values)} rounds' medians "
              f"{values[len(values) // 2]:.3f} ms (target: at most 0.1 ms at 1 ms)")
    # Without the event character every reply's tail waits for the latency timer. Met at a
    # random moment that is half a period on average: the 1 ms floor plus (16 - 1) / 2 ms per
    # request. But each request goes out as soon as the last reply came, at an expiry of the
    # free-running timer, so every reply meets the timer at the same phase and waits until the
    # first expiry after it has arrived: the timer's arithmetic counts those expiries.
    half = fast[1]["ms"] + PROCEDURE_WAITS_MS + fast[1]["requests"] * (16 - 1) / 2
    ticks, requests = tick_arithmetic_ms(16)
    if requests != slow[1]["requests"]:
        raise RuntimeError(f"the arithmetic counts {requests} requests, the echo sent "
                           f"{slow[1]['requests']}")
    print(f"at 16 ms, page / the timer's arithmetic ({ticks / 1000:.2f} s: each reply at the first "
          f"expiry after it has arrived) = {slow[0]['ms'] / ticks:.3f} (target: within 3 %)")
    print(f"  (page / the 1 ms floor + {requests} x 7.5 ms, half a period each, "
          f"{half / 1000:.2f} s = {slow[0]['ms'] / half:.3f}: a lock-step exchange does not meet "
          "the timer at random moments)")
    page = slow[0]
    print(f"page load {page['loadMs']:.0f} ms, {page['bytes'] / 1024:.0f} KiB transferred "
          "(uncompressed, from localhost)")
    for run in profiled:
        print_profile(run)
    return 0


if __name__ == "__main__":
    sys.exit(main())
