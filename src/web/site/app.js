// The page: the desktop window's log, labels and buttons over the page's program (qxflash.js),
// with what a browser adds: Connect (the browser's chooser, filtered to the bridge), a progress
// bar, the outcome with what to do next, saving the log, a question before Close stops a run
// that is writing the unit's flash, a warning before the tab goes during a run, the memory of a
// unit whose image was left incomplete, and the demo mode (`?demo`, or `?demo=<simulator
// settings>`), which runs the same procedure against the simulated unit.
//
// What the buttons show, how a run stands and whether the unit's image is incomplete all come
// from the program's exports; the page only renders them.
import { SerialBinding } from './serial.js';

const TITLE = 'Orvo MADI-QX Flash Programmer';
const BUTTONS = ['start', 'continue', 'close'];
// Each outcome's symbol beside the status line.
const SYMBOLS = { done: '✓', stopped: '‖', failed: '✕', interrupted: '!' };
// The progress that a screen reader hears, in steps of this many percent.
const ANNOUNCE_EVERY = 10;

const $ = (id) => document.getElementById(id);

function two(n) {
  return String(n).padStart(2, '0');
}

function stamp(date) {
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

function localTime(date) {
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const zone = `UTC${sign}${two(Math.floor(Math.abs(offset) / 60))}:${two(Math.abs(offset) % 60)}`;
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())} ${zone}`;
}

function sentence(text) {
  return text ? `${text[0].toUpperCase()}${text.slice(1)}.` : '';
}

// What the page needs to know of the browser it runs in.
function browserTraits() {
  const data = navigator.userAgentData;
  const platform = (data && data.platform) || navigator.platform || '';
  const brands = data && data.brands
    ? data.brands.filter((b) => !/not.a.brand/i.test(b.brand)).map((b) => `${b.brand} ${b.version}`)
    : [];
  return {
    linux: /linux/i.test(platform) && !/android|cros/i.test(navigator.userAgent),
    firefox: /firefox\//i.test(navigator.userAgent),
    browser: brands.length > 0 ? brands.join(', ') : navigator.userAgent,
    os: platform || 'unknown',
  };
}

// The memory of the unit's state across visits: a run under way (so that the next visit can
// tell that the tab went during it) and an image known to be incomplete, which only a verified
// image clears. The demo's simulated unit has a memory of its own.
class UnitMemory {
  constructor(demo) {
    this.key = demo ? 'qxflash.demo.unitState' : 'qxflash.unitState';
  }

  read() {
    try {
      const state = JSON.parse(localStorage.getItem(this.key) || '{}');
      return { running: !!state.running, incomplete: !!state.incomplete };
    } catch (error) {
      return { running: false, incomplete: false };
    }
  }

  write(state) {
    if (state.running || state.incomplete) {
      localStorage.setItem(this.key, JSON.stringify(state));
    } else {
      localStorage.removeItem(this.key);
    }
  }

  update(change) {
    this.write({ ...this.read(), ...change });
  }
}

class Page {
  constructor(serial, binding, demo) {
    this.serial = serial;
    this.binding = binding;
    this.demo = demo;
    this.memory = new UnitMemory(!!demo);
    this.traits = browserTraits();
    this.program = null;
    this.host = 0;
    this.run = null;
    this.logText = '';
    this.latencyNoted = false;
    this.stage = '';
    this.stageWord = '';
    this.announced = -1;
    this.percent = 0;
    this.markedIncomplete = false;
    this.confirming = null;
  }

  // ---- the program's exports ----
  text(name, ...args) {
    const p = this.program;
    return p.UTF8ToString(p[`_${name}`](...args));
  }

  get busy() {
    return this.program !== null && this.program._qxweb_busy(this.host) === 1;
  }

  outcome() {
    return this.text('qxweb_outcome', this.host);
  }

  buttonEnabled(name) {
    return this.program.ccall('qxweb_button_enabled', 'number', ['number', 'string'],
                              [this.host, name]) === 1;
  }

  // ---- called by the program ----
  logChanged(text) {
    this.logText = text;
    const log = $('log');
    log.value = text.replace(/\r\n/g, '\n');
    log.scrollTop = log.scrollHeight;
    $('save').disabled = text.length === 0;
  }

  // A message of the controller: the buttons, the focus and the status line as the program has
  // them now.
  changed() {
    const busy = this.busy;
    document.body.classList.toggle('busy', busy);
    this.renderButtons();
    if (busy) {
      this.memory.update({ running: true });
      this.showStatus(this.text('qxweb_status_line', this.host));
      $('outcome').dataset.outcome = 'running';
      $('status').dataset.outcome = 'running';
      $('outcome-symbol').textContent = '';
      $('advice').hidden = true;
      $('alert').textContent = '';
    } else {
      this.showOutcome();
    }
    const focus = this.text('qxweb_focus', this.host);
    if (focus) {
      $(focus).focus();
    } else if (busy && !this.confirming) {
      $('progress').focus(); // no key does anything there
    }
  }

  // `words`: "43% done, 0:07 left", as the program words the run's progress.
  progress(stage, step, percent, overall, words) {
    // Once the flash is being written the unit's image is incomplete until an image verifies;
    // the mark must be there before the tab can go.
    if (!this.markedIncomplete && this.program._qxweb_stop_harms(this.host) === 1) {
      this.markedIncomplete = true;
      this.memory.update({ running: true, incomplete: true });
    }
    const newStage = stage !== this.stage;
    if (newStage) {
      this.stage = stage;
      const status = this.text('qxweb_status_line', this.host);
      this.stageWord = status.split(':')[0];
      this.showStatus(status);
    }
    this.percent = percent;
    const bar = $('progress');
    bar.value = overall;
    bar.setAttribute('aria-valuetext', `${this.stageWord}, ${words}`);
    bar.classList.remove('ended');
    delete bar.dataset.outcome;
    $('progress-text').textContent = words;
    const bucket = Math.floor(percent / ANNOUNCE_EVERY);
    if (bucket !== this.announced || newStage) {
      this.announced = bucket;
      $('announce').textContent = `Step ${step}: ${this.stageWord}, ${words}`;
    }
  }

  // ---- the page's own ----
  renderButtons() {
    const connected = this.binding.ports.length > 0;
    for (const name of BUTTONS) {
      $(name).disabled = !this.buttonEnabled(name) || (name === 'start' && !connected);
    }
    $('connect').disabled = this.busy;
  }

  showStatus(text) {
    $('status').textContent = this.demo ? `Demo: ${text}` : text;
  }

  // How the run rests or ended: its symbol, status line, advice and the bar's end.
  showOutcome() {
    const outcome = this.outcome();
    this.showStatus(this.text('qxweb_status_line', this.host));
    $('status').dataset.outcome = outcome;
    $('outcome').dataset.outcome = outcome;
    $('outcome-symbol').textContent = SYMBOLS[outcome] || '';
    let advice = this.program.ccall('qxweb_advice', 'string', ['number', 'number', 'number'],
                                    [this.host, this.traits.linux ? 1 : 0,
                                     this.traits.firefox ? 1 : 0]);
    if (outcome === 'failed' && this.binding.openDetail) {
      advice += ` The browser said: ${this.binding.openDetail}`;
    }
    $('advice').textContent = advice;
    $('advice').hidden = advice.length === 0;

    const bar = $('progress');
    const percent = `${this.percent}%`;
    const ending = { failed: `Failed at ${percent}`, interrupted: `Interrupted at ${percent}`,
                     stopped: `Waiting for Continue at ${percent}` }[outcome];
    if (ending) {
      bar.classList.toggle('ended', outcome !== 'stopped');
      bar.dataset.outcome = outcome;
      bar.setAttribute('aria-valuetext', ending);
      $('progress-text').textContent = ending;
    }
    const heard = `${$('status').textContent}${advice ? ` ${advice}` : ''}`;
    if (outcome === 'failed') {
      $('alert').textContent = heard;
    } else if (outcome !== 'running') {
      $('announce').textContent = heard;
    }

    // The unit's image: known incomplete until an image verifies.
    if (outcome === 'done' && this.program._qxweb_verified(this.host) === 1) {
      this.memory.write({ running: false, incomplete: false });
    } else if (outcome !== 'running') {
      const known = this.memory.read().incomplete;
      this.memory.write({
        running: false, incomplete: known || this.program._qxweb_image_incomplete(this.host) === 1,
      });
    }
    document.title = this.demo ? `Demo – ${TITLE}` : TITLE;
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
      this.closeQuestion(false);
      await this.binding.refresh(); // ports that came or went during the run
      this.showPorts();
    }
  }

  async start() {
    if (this.run) {
      return;
    }
    $('interrupted').hidden = true;
    $('progress').value = 0;
    $('progress').classList.remove('ended');
    $('progress-text').textContent = '';
    this.binding.openDetail = '';
    this.stage = '';
    this.announced = -1;
    this.percent = 0;
    this.markedIncomplete = false;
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
  // interruption line, after a question while the unit's flash is being written (its default
  // goes on); a run resting at a Continue request ends there; the port is released.
  async close() {
    if (this.run) {
      if (this.program._qxweb_stop_harms(this.host) === 1 && !(await this.askToStop())) {
        return;
      }
      if (this.run) {
        this.program._qxweb_stop(this.host);
        await this.run.catch(() => {});
      }
      return;
    }
    await this.call('qxweb_close');
    this.showOutcome();
  }

  // The question before a stop that leaves the image incomplete: true to stop.
  askToStop() {
    if (this.confirming) {
      return this.confirming.promise;
    }
    const dialog = $('confirm-stop');
    let answer;
    const promise = new Promise((resolve) => { answer = resolve; });
    this.confirming = { promise, answer };
    dialog.showModal();
    $('keep-going').focus();
    return promise;
  }

  // Ends the question with `stop`; a run that ends meanwhile ends it too, with no stop.
  closeQuestion(stop) {
    if (!this.confirming) {
      return;
    }
    const { answer } = this.confirming;
    this.confirming = null;
    const dialog = $('confirm-stop');
    if (dialog.open) {
      dialog.close();
    }
    answer(stop);
    if (this.busy) {
      $('progress').focus();
    }
  }

  async connect() {
    const message = $('connect-message');
    message.hidden = false;
    message.textContent = 'Waiting for the browser\'s port chooser…';
    try {
      const port = await this.serial.requestPort({ filters: [{ usbVendorId: this.binding.vendor }] });
      this.binding.pick(port);
      await this.binding.refresh();
      message.hidden = true;
      message.textContent = '';
      this.showPorts();
      if (!$('start').disabled) {
        $('start').focus(); // the next thing to do
      }
    } catch (error) {
      const addOn = this.traits.firefox
        ? ' In Firefox, Web Serial needs its site-permission add-on, and the add-on must allow ' +
          'this site.' : '';
      const said = String((error && error.message) || error).replace(/\.$/, '');
      message.textContent = error && error.name === 'NotFoundError'
        ? `No port was picked (${said}).${addOn}`
        : `The browser's port chooser failed: ${error && error.name}: ${said}.${addOn}`;
    }
  }

  // The granted port in the user's words; Start needs one.
  showPorts() {
    const count = this.binding.ports.length;
    const picked = this.binding.pickedIndex();
    let text = 'No unit connected';
    if (count > 0) {
      text = `Port: FTDI USB serial port${this.demo ? ' (simulated)' : ''}`;
      if (count > 1) {
        text += `, ${picked + 1} of ${count} allowed`;
      }
    }
    $('port').textContent = text;
    if (this.program) {
      this.renderButtons();
    }
  }

  saveLog() {
    const header = [
      `${TITLE}: web page log${this.demo ? ' (demo)' : ''}`,
      `Saved:    ${localTime(new Date())}`,
      `Page:     qxflash ${this.text('qxweb_page_release')}, firmware ` +
        `${this.text('qxweb_version_text')}, ${this.text('qxweb_date_text')}`,
      `Outcome:  ${this.outcome()}: ${$('status').textContent}`,
      `Browser:  ${this.traits.browser}`,
      `OS:       ${this.traits.os}`,
    ];
    if (this.demo) {
      header.push(`Demo:     yes, a simulated unit (${this.demo})`);
    }
    const text = `${header.join('\n')}\n\n${this.logText.replace(/\r\n/g, '\n')}`;
    const blob = new Blob([text], { type: 'text/plain' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `qxflash-${this.demo ? 'demo-' : ''}${stamp(new Date())}.log`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
    return text;
  }

  // What the last visit left: a run under way when the page went, or an image known incomplete.
  noteLastVisit() {
    const state = this.memory.read();
    const incomplete = sentence(this.text('qxweb_incomplete_advice'));
    let text = '';
    if (state.running) {
      text = 'The last update in this browser was interrupted when its page was left. ' +
        (state.incomplete ? incomplete : 'Nothing had been written to the unit.');
    } else if (state.incomplete) {
      text = `The last update in this browser left the unit's image incomplete. ${incomplete}`;
    }
    this.memory.write({ running: false, incomplete: state.incomplete });
    if (text) {
      $('interrupted').textContent = this.demo ? `Demo: ${text}` : text;
      $('interrupted').hidden = false;
    }
  }
}

// The host's fault that kept the page's program from starting, and what the host must fix.
function showLoadFailure(error, violations) {
  // Without emscripten's own advice to its developers.
  const text = (error && error.message ? error.message : String(error))
    .replace(/\s*Build with -s ASSERTIONS=1 for more info\.?/, '');
  let fix = 'The host must serve the whole site (qxflash.js, qxflash.wasm and the page\'s other ' +
    'files) beside the page, with the headers that the updater\'s hosting notes list.';
  const policy = /wasm-unsafe-eval|CompileError|Content Security Policy/i;
  if (violations.length > 0 || policy.test(text)) {
    fix = 'The host\'s Content-Security-Policy forbids WebAssembly: its script-src must allow ' +
      '\'self\' and \'wasm-unsafe-eval\'.';
  } else if (/wasm|fetch|404|failed to load|import/i.test(text)) {
    fix = 'The host must serve qxflash.wasm (and the demo\'s qxsim.wasm) beside the page, with ' +
      'the type application/wasm.';
  }
  $('loading').hidden = true;
  $('load-failed-what').textContent = `The page's program did not load: ${text}`;
  $('load-failed-fix').textContent = fix;
  $('load-failed').hidden = false;
  document.body.dataset.ready = 'failed';
}

// `?demo` alone, or with the simulator's settings; real timing unless the settings name one.
function demoSettings(params) {
  if (!params.has('demo')) {
    return '';
  }
  const given = params.get('demo') || '';
  return /(^|;)\s*QXSIM_TIMING=/.test(given) ? given
    : `QXSIM_TIMING=real${given ? `;${given}` : ''}`;
}

async function main() {
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => violations.push(event));
  const params = new URLSearchParams(location.search);
  const demo = demoSettings(params);
  let serial = navigator.serial;
  let QxFlashModule;
  try {
    ({ default: QxFlashModule } = await import('./qxflash.js'));
    if (demo) {
      const { SimulatedSerial } = await import('./fake_serial.js');
      serial = await SimulatedSerial.create(demo, params.get('granted') !== '0');
    }
  } catch (error) {
    showLoadFailure(error, violations);
    return;
  }
  $('loading').hidden = true;
  if (demo) {
    document.title = `Demo – ${TITLE}`;
    $('demo-badge').hidden = false;
    if (serial.error) {
      $('demo-error').textContent = `The simulator says: ${serial.error}.`;
      $('demo-invalid').hidden = false;
      document.body.dataset.ready = 'true';
      return;
    }
  }
  if (!serial) {
    $('unsupported').hidden = false;
    $('insecure').hidden = window.isSecureContext;
    $('firefox').hidden = !browserTraits().firefox;
    document.body.dataset.ready = 'true';
    return;
  }
  const binding = new SerialBinding(serial);
  const page = new Page(serial, binding, demo);
  try {
    page.program = await QxFlashModule({ qxSerial: binding, qxPage: page });
  } catch (error) {
    showLoadFailure(error, violations);
    return;
  }
  binding.useLink(page.program._qxweb_usb_vendor(), page.program._qxweb_link_baud());
  page.host = page.program._qxweb_create();
  $('version').textContent = page.text('qxweb_version_text');
  $('date').textContent = page.text('qxweb_date_text');
  $('firmware-labels').hidden = false;
  page.noteLastVisit();
  await binding.refresh();
  page.showPorts();

  $('connect').addEventListener('click', () => page.connect());
  $('start').addEventListener('click', () => page.start());
  $('continue').addEventListener('click', () => page.continueRun());
  $('close').addEventListener('click', () => page.close());
  $('save').addEventListener('click', () => page.saveLog());
  $('keep-going').addEventListener('click', () => page.closeQuestion(false));
  $('stop-anyway').addEventListener('click', () => page.closeQuestion(true));
  $('confirm-stop').addEventListener('cancel', () => page.closeQuestion(false));
  // During a run the program's own search sees the change; the page looks when it has ended.
  const portsChanged = () => !page.run && binding.refresh().then(() => page.showPorts());
  serial.addEventListener('connect', portsChanged);
  serial.addEventListener('disconnect', portsChanged);
  window.addEventListener('beforeunload', (event) => {
    if (page.busy) {
      event.preventDefault();
      event.returnValue = '';
    }
  });
  $('updater').hidden = false;
  (binding.ports.length > 0 ? $('start') : $('connect')).focus();
  document.body.dataset.ready = 'true';
  window.qxflashPage = page; // for the page's tests and the console
}

main();
