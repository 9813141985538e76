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
// The unit's reply frames: a start byte, the code, two bytes whose low nine bits count the
// payload, the payload and an end byte. The program reads a frame's header, then the rest.
const FRAME_SOF = 0x02;
const FRAME_HEADER = 4;
// The longest payload the program takes: a header that announces more is not waited on (the
// program gives the reply up at once).
const FRAME_MAX_PAYLOAD = 263;

const EMPTY = new Uint8Array(0);

// Per-request timing for the bench (off unless a binding's `trace` is set): when each request was
// written, and when the last reply byte that the program read for it had arrived. What lies between
// that arrival and the next write is the page's own time.
export class RequestTrace {
  constructor() {
    this.written = [];
    this.replied = [];
  }

  wrote(at) {
    this.written.push(at);
    this.replied.push(0);
  }

  arrived(at) {
    const last = this.replied.length - 1;
    if (last >= 0 && at > this.replied[last]) {
      this.replied[last] = at;
    }
  }
}

// Why an open failed where the user can do something about it: the port is held by another
// program or access to it is denied (the browser does not tell the two apart). The core words it.
export const OPEN_FAILED_HELD = 'held';

class Link {
  constructor(port) {
    this.port = port;
    this.chunks = [];
    this.arrivals = []; // when each chunk came
    this.lastArrival = 0; // when the last chunk that a take reached had come
    this.count = 0;
    this.lost = false;
    this.readMs = 0;
    this.writeMs = 0;
    this.waiter = null;
    this.expired = null; // ends the waiting read at its time-out
    this.timer = null;
    this.timerAt = 0;
    this.deadline = 0;
    this.reader = null;
    this.writer = port.writable.getWriter();
    this.writing = null; // the write under way, if any
    this.pumped = null;
    this.spent = false; // a header's read waited its whole time-out for the rest of the frame
  }

  notify() {
    if (this.waiter) {
      this.waiter();
    }
  }

  // The bytes that a read of `count` waits for: for a frame's header, when its start is there,
  // the whole frame, so that the program is resumed once per reply, however many pieces it
  // arrives in. What the read returns is not changed by it.
  wanted(count) {
    if (count !== FRAME_HEADER || this.count < FRAME_HEADER) {
      return count;
    }
    const head = this.chunks[0].length >= FRAME_HEADER ? this.chunks[0] : this.peek(FRAME_HEADER);
    const payload = (head[2] & 1) * 256 + head[3];
    if (head[0] !== FRAME_SOF || payload > FRAME_MAX_PAYLOAD) {
      return count;
    }
    return FRAME_HEADER + payload + 1;
  }

  peek(count) {
    const out = new Uint8Array(count);
    let filled = 0;
    for (const chunk of this.chunks) {
      const part = Math.min(chunk.length, count - filled);
      out.set(chunk.subarray(0, part), filled);
      filled += part;
      if (filled === count) {
        break;
      }
    }
    return out;
  }

  take(count) {
    const n = Math.min(count, this.count);
    if (n > 0 && this.chunks[0].length >= n) {
      // Within the first piece: no copy of its own (the program's heap takes one).
      const chunk = this.chunks[0];
      this.lastArrival = this.arrivals[0];
      if (n === chunk.length) {
        this.chunks.shift();
        this.arrivals.shift();
      } else {
        this.chunks[0] = chunk.subarray(n);
      }
      this.count -= n;
      return chunk.subarray(0, n);
    }
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      const chunk = this.chunks[0];
      const part = Math.min(chunk.length, n - filled);
      out.set(chunk.subarray(0, part), filled);
      filled += part;
      this.lastArrival = this.arrivals[0];
      if (part === chunk.length) {
        this.chunks.shift();
        this.arrivals.shift();
      } else {
        this.chunks[0] = chunk.subarray(part);
      }
    }
    this.count -= n;
    return out;
  }

  drop() {
    this.chunks = [];
    this.arrivals = [];
    this.count = 0;
    this.spent = false;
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
    // How often the program wrote and was suspended (the page's tests read them), by cause.
    this.writes = 0;
    this.suspensions = { write: 0, read: 0, turn: 0, other: 0 };
    this.trace = null;
  }

  // The program is about to be suspended, for a wait of `kind`.
  suspending(kind) {
    this.suspensions[kind] += 1;
  }

  // What a read takes from the link.
  take(link, count) {
    const bytes = link.take(count);
    if (this.trace && bytes.length > 0) {
      this.trace.arrived(link.lastArrival);
    }
    return bytes;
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
            // Bytes come in a task of their own, while the program waits: the page has had a
            // turn of its event loop, and the next one is due TURN_MS from here.
            this.lastTurn = performance.now();
            link.chunks.push(value);
            link.arrivals.push(this.lastTurn);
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
    if (link.count >= count || link.readMs === 0 || link.spent) {
      // The rest of a frame whose header waited its time-out for it comes at once with what
      // has arrived, as one read of the whole frame would have.
      link.spent = false;
      return { status: FT_OK, bytes: this.take(link, count) };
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
    if (this.serial.quiet && link.writing) {
      // Nothing can be known to stay away before the port has taken the request.
      return link.writing.then(() => this.read(handle, count));
    }
    if (this.serial.quiet && this.serial.quiet(link.port)) {
      return Promise.resolve({ status: FT_OK, bytes: this.take(link, count) });
    }
    return new Promise((resolve) => {
      const finish = (result) => {
        link.waiter = null;
        link.expired = null;
        resolve(result);
      };
      link.expired = () => {
        link.spent = link.count >= count; // a header, and not the rest of its frame
        finish({ status: FT_OK, bytes: this.take(link, count) });
      };
      link.waiter = () => {
        if (link.lost) {
          finish({ status: FT_IO_ERROR, bytes: EMPTY });
        } else if (link.count >= link.wanted(count) ||
                   (this.serial.quiet && this.serial.quiet(link.port))) {
          finish({ status: FT_OK, bytes: this.take(link, count) });
        }
      };
      this.arm(link, performance.now() + link.readMs);
    });
  }

  // The read time-out. Replies come long before it, so the link keeps one timer, which a read
  // that ends in time leaves running: when it fires it sees the waiting read's own deadline and
  // is set again for what is left of it, instead of a timer made and cleared for every read.
  arm(link, deadline) {
    link.deadline = deadline;
    if (link.timer !== null && link.timerAt <= deadline) {
      return;
    }
    clearTimeout(link.timer);
    link.timerAt = deadline;
    link.timer = setTimeout(() => this.expire(link), Math.max(0, deadline - performance.now()));
  }

  expire(link) {
    link.timer = null;
    if (!link.expired) {
      return;
    }
    const now = performance.now();
    this.lastTurn = now;
    if (link.deadline > now) {
      this.arm(link, link.deadline);
      return;
    }
    link.expired();
  }

  // The answer to a write when it needs no waiting, else null. The port takes a write while
  // none is under way, and the write returns at once, as the driver's does once its queue has the
  // bytes; a failure shows on the next read or write, as the port lost.
  writeNow(handle, bytes) {
    this.writes += 1;
    if (this.trace) {
      this.trace.wrote(performance.now());
    }
    const link = this.links.get(handle);
    if (!link) {
      return { status: FT_INVALID_HANDLE, written: 0 };
    }
    if (link.lost) {
      return { status: FT_IO_ERROR, written: 0 };
    }
    if (link.writing) {
      return null;
    }
    this.send(link, bytes);
    return { status: FT_OK, written: bytes.length };
  }

  send(link, bytes) {
    const writing = link.writer.write(bytes).then(() => {
      if (link.writing === writing) {
        link.writing = null;
      }
    }, () => {
      link.writing = null;
      link.lost = true;
      link.notify();
    });
    link.writing = writing;
  }

  // Waits for the write under way (up to the write time-out) and then writes; nothing written if
  // the port has not taken the last one by then.
  async write(handle, bytes) {
    const link = this.links.get(handle);
    let timer = null;
    const timedOut = new Promise((resolve) => {
      if (link.writeMs > 0) {
        timer = setTimeout(() => resolve(false), link.writeMs);
      }
    });
    const taken = await Promise.race([link.writing.then(() => true), timedOut]);
    clearTimeout(timer);
    if (link.lost) {
      return { status: FT_IO_ERROR, written: 0 };
    }
    if (!taken || link.writing) {
      return { status: FT_OK, written: 0 };
    }
    this.send(link, bytes);
    return { status: FT_OK, written: bytes.length };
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
    clearTimeout(link.timer);
    link.port.removeEventListener('disconnect', link.onDisconnect);
    try {
      if (link.reader) {
        await link.reader.cancel();
      }
      await link.pumped;
      await link.writing;
      link.writer.releaseLock();
      await link.port.close();
    } catch (error) {
      return FT_IO_ERROR; // a lost port cannot be closed cleanly; the handle is gone all the same
    }
    return link.lost ? FT_IO_ERROR : FT_OK;
  }
}
