// The page: the desktop window's log, labels and buttons over the page's program (qxflash.js),
// with what a browser adds: Connect (the browser's chooser, filtered to the bridge), a progress
// bar, the outcome line, saving the log, a warning before the tab goes during a run and a note of
// it on the next visit, and the demo mode (`?demo`, or `?demo=<simulator settings>`), which runs
// the same procedure against the simulated unit.
import QxFlashModule from './qxflash.js';
import { FTDI_VENDOR, SerialBinding } from './serial.js';

// Window messages of the controller (WM_FLASH_BUSY, WM_FLASH_CONTINUE, WM_FLASH_READY).
const WM_FLASH_BUSY = 1124;
const WM_FLASH_CONTINUE = 1125;
const WM_FLASH_READY = 1126;
// RunOutcome and RunStage as the program numbers them.
const OUTCOMES = ['running', 'done', 'stopped', 'failed', 'interrupted'];
const STAGE_PROGRAM = 1;
// Left while a run was under way: 'run', or 'incomplete' once programming had begun.
const LEFT_RUN_KEY = 'qxflash.runUnderWay';

const $ = (id) => document.getElementById(id);

function timeLeft(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')} left`;
}

function stamp(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

class Page {
  constructor(serial, binding, demo) {
    this.serial = serial;
    this.binding = binding;
    this.demo = demo;
    this.program = null;
    this.host = 0;
    this.busy = false;
    this.run = null;
    this.logText = '';
    this.latencyNoted = false;
  }

  // ---- called by the program ----
  logChanged(text) {
    this.logText = text;
    const log = $('log');
    log.value = text.replace(/\r\n/g, '\n');
    log.scrollTop = log.scrollHeight;
    $('save').disabled = text.length === 0;
  }

  posted(message) {
    if (message === WM_FLASH_BUSY) {
      this.setBusy(true);
      $('status').textContent = '';
    } else if (message === WM_FLASH_CONTINUE) {
      this.setBusy(false);
      this.showOutcome();
      $('continue').disabled = false;
      $('continue').focus();
    } else if (message === WM_FLASH_READY) {
      this.setBusy(false);
      this.showOutcome();
      $('continue').disabled = true;
      $('close').focus();
    }
  }

  progress(stage, step, done, total, overall, secondsLeft) {
    if (stage === STAGE_PROGRAM && done > 0) {
      localStorage.setItem(LEFT_RUN_KEY, 'incomplete');
    }
    const fraction = overall > 0 ? overall : (total > 0 ? done / total : 0);
    $('progress').value = fraction;
    const percent = `${Math.floor(fraction * 100)}%`;
    $('progress-text').textContent = secondsLeft >= 0 ? `${percent}, ${timeLeft(secondsLeft)}` : percent;
  }

  // ---- the page's own ----
  setBusy(busy) {
    this.busy = busy;
    $('start').disabled = busy;
    $('connect').disabled = busy;
    $('continue').disabled = true;
    document.body.classList.toggle('busy', busy);
    if (busy) {
      if (!localStorage.getItem(LEFT_RUN_KEY)) {
        localStorage.setItem(LEFT_RUN_KEY, 'run');
      }
    } else {
      localStorage.removeItem(LEFT_RUN_KEY);
    }
  }

  text(name, ...args) {
    const p = this.program;
    return p.UTF8ToString(p[`_${name}`](...args));
  }

  showOutcome() {
    const outcome = OUTCOMES[this.program._qxweb_outcome(this.host)] ?? 'running';
    $('status').textContent = this.text('qxweb_status_line', this.host);
    $('status').dataset.outcome = outcome;
  }

  async call(name) {
    const promise = this.program.ccall(name, 'number', ['number'], [this.host], { async: true });
    this.run = promise;
    try {
      return await promise;
    } finally {
      if (this.run === promise) {
        this.run = null;
      }
    }
  }

  async start() {
    if (this.run) {
      return;
    }
    $('interrupted').hidden = true;
    $('progress').value = 0;
    $('progress-text').textContent = '';
    if (!this.demo && !this.latencyNoted) {
      this.latencyNoted = true;
      $('latency-note').hidden = false;
    }
    await this.call('qxweb_start');
  }

  async continueRun() {
    if (this.run || $('continue').disabled) {
      return;
    }
    await this.call('qxweb_continue');
  }

  // Close as in the desktop windows: a run under way stops at its next request boundary with the
  // interruption line; a run resting at a Continue request ends there; the port is released.
  async close() {
    if (this.run) {
      this.program._qxweb_stop(this.host);
      await this.run.catch(() => {});
      return;
    }
    await this.call('qxweb_close');
    this.showOutcome();
  }

  async connect() {
    try {
      const port = await this.serial.requestPort({ filters: [{ usbVendorId: FTDI_VENDOR }] });
      this.binding.pick(port);
      this.showPort(port);
    } catch (error) {
      // The chooser was dismissed: nothing changes.
    }
  }

  showPort(port) {
    const info = port.getInfo();
    const hex = (n) => (n ?? 0).toString(16).padStart(4, '0');
    $('port').textContent = `Port: USB ${hex(info.usbVendorId)}:${hex(info.usbProductId)}`;
  }

  saveLog() {
    const blob = new Blob([this.logText.replace(/\r\n/g, '\n')], { type: 'text/plain' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `qxflash-${stamp(new Date())}.log`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }

  // The last visit left during a run: say so as the desktop's interruption line does.
  noteLeftRun() {
    const left = localStorage.getItem(LEFT_RUN_KEY);
    if (!left) {
      return;
    }
    localStorage.removeItem(LEFT_RUN_KEY);
    const line = this.text('qxweb_interrupted_line', left === 'incomplete' ? 1 : 0);
    $('interrupted').textContent =
      `The last update in this browser was interrupted when its page was left. ${line}`;
    $('interrupted').hidden = false;
  }
}

async function main() {
  const params = new URLSearchParams(location.search);
  const demo = params.has('demo');
  let serial = navigator.serial;
  if (demo) {
    const { SimulatedSerial } = await import('./fake_serial.js');
    serial = await SimulatedSerial.create(params.get('demo') || 'QXSIM_TIMING=real',
                                          params.get('granted') !== '0');
    $('demo-badge').hidden = false;
  }
  if (!serial) {
    $('unsupported').hidden = false;
    $('insecure').hidden = window.isSecureContext;
    return;
  }
  const binding = new SerialBinding(serial);
  const page = new Page(serial, binding, demo);
  page.program = await QxFlashModule({ qxSerial: binding, qxPage: page });
  page.host = page.program._qxweb_create();
  $('version').textContent = page.text('qxweb_version_text');
  $('date').textContent = page.text('qxweb_date_text');
  page.noteLeftRun();
  for (const port of await binding.refresh().then(() => binding.ports)) {
    page.showPort(port);
    break;
  }

  $('connect').addEventListener('click', () => page.connect());
  $('start').addEventListener('click', () => page.start());
  $('continue').addEventListener('click', () => page.continueRun());
  $('close').addEventListener('click', () => page.close());
  $('save').addEventListener('click', () => page.saveLog());
  window.addEventListener('beforeunload', (event) => {
    if (page.busy) {
      event.preventDefault();
      event.returnValue = '';
    }
  });
  $('updater').hidden = false;
  $('start').focus();
  document.body.dataset.ready = 'true';
  window.qxflashPage = page; // for the page's tests and the console
}

main();
