"""How often the page's program is suspended per request, in headless chromium.

Each suspension (an Asyncify unwind and rewind, and a turn of the event loop) costs the page time
after every reply, so the count is held here, not timed: a full update of an out-of-date unit
runs the real program and serial binding over the demo's simulated unit (instant timing), whose
replies reach the page as a browser hands them over, whole or in pieces of a few bytes, each piece
in a task of its own. Per request the program may wait once, for its reply; its write, the
reply's pieces and its progress notice cost no suspension of their own.

  python3 -m pytest tests/web/suspension_test.py [--site DIR]
"""

import pytest

from devtools import Browser
from site_server import SiteServer

# A full update from v1.10: the link check, 20 version reads, the record's erase and write, three
# sector erases, the image written and read back in 256-byte frames.
UPDATE_REQUESTS = 1348

# The program and its serial binding over the demo's unit, a stub for the page's view, and a
# serial object that hands each chunk of the unit's replies over in pieces of PIECE bytes (0: as
# it comes).
RUN = """(async (piece) => {
  const { SerialBinding } = await import('./serial.js');
  const { SimulatedSerial } = await import('./fake_serial.js');
  const { default: QxFlashModule } = await import('./qxflash.js');

  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { channel.port1.close(); resolve(); };
    channel.port2.postMessage(0);
  });

  class PiecedPort extends EventTarget {
    constructor(inner) { super(); this.inner = inner; this.pending = 0; }
    getInfo() { return this.inner.getInfo(); }
    async open(options) {
      await this.inner.open(options);
      this.writable = this.inner.writable;
      const source = this.inner.readable.getReader();
      this.source = source;
      this.readable = new ReadableStream({
        pull: async (controller) => {
          const { value, done } = await source.read();
          if (done) { controller.close(); return; }
          const size = piece || value.length;
          for (let at = 0; at < value.length; at += size) {
            this.pending = value.length - at;
            await nextTask();
            controller.enqueue(value.subarray(at, at + size));
          }
          this.pending = 0;
        },
        cancel: () => source.cancel(),
      });
    }
    async close() { await this.inner.close(); }
  }

  const sim = await SimulatedSerial.create('QXSIM_TIMING=instant;QXSIM_FLASH=old');
  const [inner] = await sim.getPorts();
  const port = new PiecedPort(inner);
  const serial = {
    getPorts: async () => [port],
    // Nothing more comes once the unit has nothing left and no piece is on its way.
    quiet: (p) => sim.quiet(p.inner) && p.pending === 0,
  };
  const binding = new SerialBinding(serial);
  const view = { logChanged() {}, changed() {}, progress() {} };
  const program = await QxFlashModule({ qxSerial: binding, qxPage: view });
  // As the page does: the link's vendor and rate come from the program, before any port is seen.
  binding.useLink(program._qxweb_usb_vendor(), program._qxweb_link_baud());
  await binding.refresh();
  const host = program._qxweb_create();
  const call = (name) => program.ccall(name, 'number', ['number'], [host], { async: true });
  await call('qxweb_start');
  await call('qxweb_continue');
  return { writes: binding.writes, suspensions: binding.suspensions, version: sim.version(),
           status: program.UTF8ToString(program._qxweb_status_line(host)) };
})"""


@pytest.fixture(scope="module")
def page(site):
    """A browser of this module's own, on a page that nothing else has run in."""
    with SiteServer(site) as server, Browser() as browser:
        browser.page.send("Runtime.enable")
        browser.page.navigate(f"{server.url}?demo=QXSIM_TIMING%3Dinstant&granted=0")
        yield browser.page


# (piece size in bytes, 0 for whole chunks)
@pytest.mark.parametrize("piece", [0, 3, 64])
def test_one_suspension_per_reply(page, piece):
    result = page.evaluate(f"{RUN}({piece})")
    assert result["version"] == 0x0120, result["status"]
    assert result["writes"] == UPDATE_REQUESTS, result
    waits = result["suspensions"]
    # Its write does not wait, nor the rest of a reply whose header has come.
    assert waits["write"] == 0, waits
    assert waits["read"] <= result["writes"], waits
    # The page's turns: only where the program holds it, in the procedure's own waits (400 ms
    # of them, a turn every 12 ms: about 34), never one per request or every other.
    assert waits["turn"] < result["writes"] / 10, waits
    assert waits["other"] <= 4, waits  # the list, the open, the close

