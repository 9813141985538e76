// The demo's serial ports: an object with the parts of navigator.serial that the page uses, whose
// one port leads to the simulated unit compiled to WebAssembly (qxsim.js). Its bytes take the
// times the unit's model gives them (QXSIM_TIMING=real: the wire, the flash, and the bridge at the
// operating system's default latency, as a browser has it), or none (instant). Faults of the
// model that end a connection reach the page as the browser shows them: a write that fails or a
// unit that vanishes errors the port's streams, and a vanished unit is disconnected.
import QxSimModule from './qxsim.js';

const FT232R_PRODUCT = 0x6001;

function lost() {
  return new DOMException('The device has been lost.', 'NetworkError');
}

class SimulatedPort extends EventTarget {
  constructor(sim, unit, owner) {
    super();
    this.sim = sim;
    this.unit = unit;
    this.owner = owner;
    this.readable = null;
    this.writable = null;
    this.gone = false;
    this.timer = null;
    this.delivering = false;
  }

  getInfo() {
    return { usbVendorId: this.owner.vendor, usbProductId: FT232R_PRODUCT };
  }

  async open(options) {
    if (this.gone) {
      throw new DOMException('Failed to open serial port.', 'NetworkError');
    }
    if (this.readable || this.writable) {
      throw new DOMException('The port is already open.', 'InvalidStateError');
    }
    if (!options || !(options.baudRate > 0)) {
      throw new TypeError('A baud rate is required.');
    }
    this.sim._qxsim_reset_link(this.unit, performance.now());
    this.readable = new ReadableStream({
      start: (controller) => {
        this.receiver = controller;
      },
      cancel: () => {
        this.receiver = null;
      },
    });
    this.writable = new WritableStream({
      write: (chunk) => this.hostWrite(chunk),
    });
  }

  async close() {
    clearTimeout(this.timer);
    this.receiver = null;
    this.readable = null;
    this.writable = null;
  }

  hostWrite(chunk) {
    if (this.gone) {
      throw lost();
    }
    const sim = this.sim;
    const data = sim._malloc(chunk.length);
    sim.HEAPU8.set(chunk, data);
    const status = sim._qxsim_write(this.unit, data, chunk.length, performance.now());
    sim._free(data);
    if (sim._qxsim_vanished(this.unit)) {
      this.unplug();
      throw lost();
    }
    if (status !== 0) {
      this.fail();
      throw lost();
    }
    this.schedule();
  }

  // Delivers the reply bytes when the model says they reach the host.
  schedule() {
    clearTimeout(this.timer);
    this.delivering = false;
    const next = this.sim._qxsim_next_ms(this.unit);
    if (next < 0 || !this.receiver) {
      return;
    }
    this.delivering = true;
    const wait = next - performance.now();
    if (wait > 0) {
      this.timer = setTimeout(() => this.deliver(), wait);
    } else {
      // Straight away, but as a task of its own, as bytes from a port arrive.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        this.deliver();
      };
      channel.port2.postMessage(0);
    }
  }

  deliver() {
    const sim = this.sim;
    const now = performance.now();
    const ready = sim._qxsim_ready(this.unit, now);
    if (ready > 0 && this.receiver) {
      const out = sim._malloc(ready);
      const got = sim._qxsim_take(this.unit, out, ready, now);
      const bytes = sim.HEAPU8.slice(out, out + got);
      sim._free(out);
      if (sim._qxsim_take_read_failure(this.unit) !== 0) {
        this.fail();
        return;
      }
      this.receiver.enqueue(bytes);
    }
    this.schedule();
  }

  // A failure that ends the connection: the streams error as on a lost device.
  fail() {
    if (this.receiver) {
      this.receiver.error(lost());
      this.receiver = null;
    }
    this.readable = null;
  }

  unplug() {
    this.gone = true;
    this.fail();
    this.dispatchEvent(new Event('disconnect'));
    this.owner.dispatchEvent(new Event('disconnect'));
  }
}

export class SimulatedSerial extends EventTarget {
  // `settings`: the simulator's settings (`QXSIM_FLASH=old;QXSIM_FAULTS=...`); the port starts
  // granted unless `granted` is false.
  static async create(settings, granted = true) {
    const sim = await QxSimModule();
    const serial = new SimulatedSerial();
    serial.vendor = sim._qxsim_usb_vendor(); // the bridge's, as the simulator lists it
    const text = settings ?? '';
    const size = text.length * 4 + 1;
    const buffer = sim._malloc(size);
    sim.stringToUTF8(text, buffer, size);
    const unit = sim._qxsim_create(buffer, performance.now());
    sim._free(buffer);
    serial.error = sim.UTF8ToString(sim._qxsim_error(unit));
    serial.port = new SimulatedPort(sim, unit, serial);
    serial.granted = granted;
    serial.sim = sim;
    serial.unit = unit;
    return serial;
  }

  async getPorts() {
    return this.granted && !this.port.gone ? [this.port] : [];
  }

  async requestPort(options) {
    const filters = (options && options.filters) || [];
    const matches = filters.length === 0 || filters.some((f) => f.usbVendorId === this.vendor);
    if (!matches || this.port.gone) {
      throw new DOMException('No port selected by the user.', 'NotFoundError');
    }
    this.granted = true;
    return this.port;
  }

  // In instant timing, whether nothing more will arrive on `port` until the host writes again: a
  // read that waits for more then ends at once, as the simulator's instant reads do, instead of
  // after its time-out.
  quiet(port) {
    return this.sim._qxsim_instant(this.unit) === 1 && !port.delivering;
  }

  // The unit's request count and version, for the page's tests.
  requests() {
    return this.sim._qxsim_requests(this.unit);
  }

  version() {
    return this.sim._qxsim_version(this.unit);
  }
}
