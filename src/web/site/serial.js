// The page's serial binding: what the Web Serial module of the page's program (its imports in
// webserial_library.js) asks of the browser. It keeps the granted ports of FTDI's vendor, the port
// the user picked, and for each open port its handle, the bytes that have arrived and not been
// read, and its time-outs, and it answers reads, writes and purges as the D2XX driver does.
// `serial` is navigator.serial or the demo's simulated one (fake_serial.js), which can tell when
// nothing more will arrive (its instant timing: a read's time-out then costs no time).

// D2XX statuses the module understands.
export const FT_OK = 0;
export const FT_INVALID_HANDLE = 1;
export const FT_DEVICE_NOT_FOUND = 2;
export const FT_DEVICE_NOT_OPENED = 3;
export const FT_IO_ERROR = 4;
const FT_PURGE_RX = 1;

// How long the program may hold the page before it gives the event loop a turn.
const TURN_MS = 12;

const EMPTY = new Uint8Array(0);

// Why an open failed where the user can do something about it: the port is held by another
// program or access to it is denied (the browser does not tell the two apart). The core words it.
export const OPEN_FAILED_HELD = 'held';

class Link {
  constructor(port) {
    this.port = port;
    this.chunks = [];
    this.count = 0;
    this.lost = false;
    this.readMs = 0;
    this.writeMs = 0;
    this.waiter = null;
    this.reader = null;
    this.writer = port.writable.getWriter();
    this.pumped = null;
  }

  notify() {
    if (this.waiter) {
      this.waiter();
    }
  }

  take(count) {
    const n = Math.min(count, this.count);
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      const chunk = this.chunks[0];
      const part = Math.min(chunk.length, n - filled);
      out.set(chunk.subarray(0, part), filled);
      filled += part;
      if (part === chunk.length) {
        this.chunks.shift();
      } else {
        this.chunks[0] = chunk.subarray(part);
      }
    }
    this.count -= n;
    return out;
  }

  drop() {
    this.chunks = [];
    this.count = 0;
  }
}

export class SerialBinding {
  constructor(serial) {
    this.serial = serial;
    // The bridge's USB vendor and the line the unit needs, as the page's program gives them
    // (useLink) before anything looks for a port.
    this.vendor = -1;
    this.lineOptions = null;
    this.ports = [];
    this.picked = null;
    this.links = new Map();
    this.nextHandle = 1;
    this.lastOpenError = '';
    // What the browser said when the last open failed ("NetworkError: ..."), for the page.
    this.openDetail = '';
    this.lastTurn = performance.now();
  }

  // The bridge's vendor and the unit's rate (8N1); the browser sets the line up when it opens
  // the port.
  useLink(vendor, baudRate) {
    this.vendor = vendor;
    this.lineOptions = {
      baudRate, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none', bufferSize: 4096,
    };
  }

  now() {
    return performance.now();
  }

  dueForTurn() {
    return this.now() - this.lastTurn >= TURN_MS;
  }

  // One turn of the page's event loop (a task, not a microtask: the page renders and handles
  // input in between).
  turn() {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        this.lastTurn = this.now();
        resolve();
      };
      channel.port2.postMessage(0);
    });
  }

  async refresh() {
    this.lastOpenError = ''; // a reason belongs to the open that failed, not to a later search
    const granted = await this.serial.getPorts();
    this.ports = granted.filter((port) => (port.getInfo().usbVendorId ?? 0) === this.vendor);
    return this.ports.length;
  }

  portId(index) {
    const info = this.ports[index] ? this.ports[index].getInfo() : {};
    return (((info.usbVendorId ?? 0) << 16) | (info.usbProductId ?? 0)) >>> 0;
  }

  // The port that an open by description takes: the one the user picked, else the first granted.
  pick(port) {
    this.picked = port;
  }

  pickedIndex() {
    if (this.picked) {
      return this.ports.indexOf(this.picked);
    }
    return this.ports.length > 0 ? 0 : -1;
  }

  openError() {
    return this.lastOpenError;
  }

  async open(index) {
    this.lastOpenError = '';
    this.openDetail = '';
    const port = this.ports[index];
    if (!port) {
      return -FT_DEVICE_NOT_FOUND;
    }
    try {
      await port.open(this.lineOptions);
    } catch (error) {
      this.openDetail = error ? `${error.name}: ${error.message}` : 'open() failed';
      // Another program (or another tab) holds the port, or the OS denies access to it.
      if (error && (error.name === 'NetworkError' || error.name === 'InvalidStateError')) {
        this.lastOpenError = OPEN_FAILED_HELD;
      }
      return -FT_DEVICE_NOT_OPENED;
    }
    const link = new Link(port);
    const handle = this.nextHandle++;
    this.links.set(handle, link);
    link.onDisconnect = () => {
      link.lost = true;
      link.notify();
    };
    port.addEventListener('disconnect', link.onDisconnect);
    link.pumped = this.pump(link);
    return handle;
  }

  // Moves what arrives into the link until the port is closed or lost. A stream error that the
  // port survives (a framing or parity error) gives a new readable stream; a lost device none.
  async pump(link) {
    while (!link.lost && !link.closing && link.port.readable) {
      const reader = link.port.readable.getReader();
      link.reader = reader;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) {
            break;
          }
          if (value && value.length > 0) {
            link.chunks.push(value);
            link.count += value.length;
            link.notify();
          }
        }
      } catch (error) {
        if (!link.port.readable || (error && error.name === 'NetworkError')) {
          link.lost = true;
          link.notify();
        }
      } finally {
        reader.releaseLock();
        link.reader = null;
      }
    }
  }

  setTimeouts(handle, readMs, writeMs) {
    const link = this.links.get(handle);
    if (!link) {
      return FT_INVALID_HANDLE;
    }
    link.readMs = readMs;
    link.writeMs = writeMs;
    return FT_OK;
  }

  // The answer to a read when it needs no waiting, else null.
  readNow(handle, count) {
    const link = this.links.get(handle);
    if (!link) {
      return { status: FT_INVALID_HANDLE, bytes: EMPTY };
    }
    if (link.lost) {
      return { status: FT_IO_ERROR, bytes: EMPTY };
    }
    if (link.count >= count || link.readMs === 0) {
      return { status: FT_OK, bytes: link.take(count) };
    }
    return null;
  }

  // Waits until `count` bytes have arrived or the read time-out has passed; then returns what
  // has arrived, as the driver does. A port lost meanwhile is an I/O error.
  read(handle, count) {
    const ready = this.readNow(handle, count);
    if (ready !== null) {
      return Promise.resolve(ready);
    }
    const link = this.links.get(handle);
    if (this.serial.quiet && this.serial.quiet(link.port)) {
      return Promise.resolve({ status: FT_OK, bytes: link.take(count) });
    }
    return new Promise((resolve) => {
      const finish = (result) => {
        clearTimeout(timer);
        link.waiter = null;
        resolve(result);
      };
      const timer = setTimeout(() => finish({ status: FT_OK, bytes: link.take(count) }), link.readMs);
      link.waiter = () => {
        if (link.lost) {
          finish({ status: FT_IO_ERROR, bytes: EMPTY });
        } else if (link.count >= count || (this.serial.quiet && this.serial.quiet(link.port))) {
          finish({ status: FT_OK, bytes: link.take(count) });
        }
      };
    });
  }

  async write(handle, bytes) {
    const link = this.links.get(handle);
    if (!link) {
      return { status: FT_INVALID_HANDLE, written: 0 };
    }
    if (link.lost) {
      return { status: FT_IO_ERROR, written: 0 };
    }
    let timer = null;
    const timedOut = new Promise((resolve) => {
      if (link.writeMs > 0) {
        timer = setTimeout(() => resolve(false), link.writeMs);
      }
    });
    try {
      const taken = await Promise.race([link.writer.write(bytes).then(() => true), timedOut]);
      return { status: FT_OK, written: taken ? bytes.length : 0 };
    } catch (error) {
      link.lost = true;
      return { status: FT_IO_ERROR, written: 0 };
    } finally {
      clearTimeout(timer);
    }
  }

  purge(handle, mask) {
    const link = this.links.get(handle);
    if (!link) {
      return FT_INVALID_HANDLE;
    }
    if (link.lost) {
      return FT_IO_ERROR;
    }
    if ((mask & FT_PURGE_RX) !== 0) {
      link.drop();
    }
    return FT_OK;
  }

  queued(handle) {
    const link = this.links.get(handle);
    if (!link) {
      return { status: FT_INVALID_HANDLE, count: 0 };
    }
    return { status: link.lost ? FT_IO_ERROR : FT_OK, count: link.count };
  }

  async close(handle) {
    const link = this.links.get(handle);
    if (!link) {
      return FT_INVALID_HANDLE;
    }
    this.links.delete(handle);
    link.closing = true;
    link.port.removeEventListener('disconnect', link.onDisconnect);
    try {
      if (link.reader) {
        await link.reader.cancel();
      }
      await link.pumped;
      link.writer.releaseLock();
      await link.port.close();
    } catch (error) {
      return FT_IO_ERROR; // a lost port cannot be closed cleanly; the handle is gone all the same
    }
    return link.lost ? FT_IO_ERROR : FT_OK;
  }
}
