"""Drawing cases for the generative suite and running them: a set of simulated units (any
serial number and description bytes a bridge can carry, duplicates, empty ones, faults, units
held by another program), a mode of qxflash with its options, interruptions at a request, and
outputs that can't be written. Each run is checked against the invariants the tool promises
(checks.py). The simulator is configured through QXSIM_* settings; see sim/README.md.
"""

import dataclasses
import fcntl
import os
import pty
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time

from hypothesis import strategies as st

UNIT_DESCRIPTIONS = (b"KVR Vantor Voro", b"Quellordan Orvo REDU2-QX2")
FAULT_KINDS = ("nack", "badcode", "badsof", "badeof", "short", "noreply", "oversize",
               "readshort", "readlong", "writefail", "readfail", "vanish")
FLASHES = ("old", "current", "erased", "mismatch", "version:0200", "version:0000")
# A full update sends 1348 requests: 21 to check, 665 to program, 662 to verify.
FULL_UPDATE = 1348


def build_dir():
    return os.environ.get("QXGEN_BUILD", os.path.join(os.path.dirname(__file__), "..", "..",
                                                      "build", "ci"))


def escaped(data):
    """Bytes as the simulator's unit settings take them: \\xNN for all but letters and digits."""
    return "".join(chr(b) if chr(b).isalnum() and b < 0x80 else "\\x%02x" % b for b in data)


@dataclasses.dataclass
class Unit:
    name: str          # QXSIM_UNITS name, U1...
    serial: bytes      # what the device list shows
    description: bytes
    flash: str
    fault: str = ""    # QXSIM fault entry, "" for none
    held: bool = False  # another program holds it for the whole run

    @property
    def is_unit(self):
        return self.description in UNIT_DESCRIPTIONS


@dataclasses.dataclass
class Case:
    units: list
    mode: str            # one, list, all, watch
    args: list           # the options, with {dir} for the case's folder
    interrupt: str = ""  # QXSIM_INTERRUPT
    plug: str = ""       # QXSIM_PLUG script text ({name} of units)
    stop_after: float = 0.0  # seconds after which the station gets SIGINT (0: never)
    terminal: bool = False   # standard output and standard error on a terminal (80 columns)

    def serials(self):
        return [u.serial for u in self.units if u.is_unit]

    def touches(self):
        """The harder kinds of case this one holds, which the second property draws apart from
        the first: shared or odd serial numbers, hang-ups, held units at a station, an output on
        a full device, and a run by description beside a held unit."""
        kinds = set()
        serials = self.serials()
        if len(set(serials)) != len(serials):
            kinds.add("shared serial")
        if any(s == b"" or s.startswith(b"-") for s in serials):
            kinds.add("empty or dash-led serial")
        if ":HUP" in self.interrupt:
            kinds.add("hang-up")
        if self.mode == "watch" and any(u.held and u.is_unit for u in self.units):
            kinds.add("held unit at a station")
        if "/dev/full" in " ".join(a for a in self.args if isinstance(a, str)):
            kinds.add("full output")  # an output that takes its open and fails its first write
        if self.mode == "one" and "--serial" not in self.args and \
                any(u.held for u in self.units if u.is_unit):
            # Which unit the record names: the one the run opened, not the held one.
            kinds.add("run beside a held unit")
        return kinds


# ---- strategies ---------------------------------------------------------------------------

_hostile_bytes = st.sampled_from([b"\x1b[2J", b"\x1b]0;t\x07", b"\x9b", b"\xc2\x9b", b"/", b"%",
                                  b"\\", b" ", b"\"", b"$(id)", b"\xc3\xa4", b"\xff", b"NUL",
                                  b"com1", b"\r", b"\n", b"\t", b".", b"-"])


def _no_nul(data):
    """A bridge's strings end at their first 00 byte: none inside."""
    return data.replace(b"\0", b"\x01")


@st.composite
def serial_numbers(draw):
    kind = draw(st.sampled_from(["plain", "plain", "hostile", "bytes", "long"]))
    if kind == "plain":
        return draw(st.from_regex(rb"\AQX[0-9A-Z]{1,6}\Z", fullmatch=True))
    if kind == "hostile":
        parts = draw(st.lists(_hostile_bytes | st.from_regex(rb"\A[A-Za-z0-9]{1,3}\Z",
                                                             fullmatch=True),
                              min_size=1, max_size=4))
        return b"".join(parts)[:15]
    if kind == "long":
        return draw(st.binary(min_size=15, max_size=15).map(_no_nul))
    return draw(st.binary(min_size=1, max_size=15).map(_no_nul))


@st.composite
def descriptions(draw):
    choice = draw(st.integers(0, 9))
    if choice < 6:
        return UNIT_DESCRIPTIONS[0]
    if choice < 8:
        return UNIT_DESCRIPTIONS[1]
    return draw(st.binary(min_size=1, max_size=63).map(_no_nul) |
                st.sampled_from([b"\x1b[31mKVR Vantor Voro", b"USB Serial Cable"]))


@st.composite
def faults(draw):
    if draw(st.integers(0, 2)) > 0:
        return ""
    kind = draw(st.sampled_from(FAULT_KINDS))
    where = draw(st.one_of(st.integers(1, 30), st.integers(22, 700), st.integers(700, FULL_UPDATE)))
    return "%s@%d" % (kind, where)


@st.composite
def unit_sets(draw, duplicates=False, min_units=1, max_units=3, held=True):
    count = draw(st.integers(min_units, max_units))
    units = []
    for i in range(count):
        serial = draw(serial_numbers())
        if duplicates and units and draw(st.booleans()):
            serial = draw(st.sampled_from([u.serial for u in units]))
        units.append(Unit(name="U%d" % (i + 1), serial=serial, description=draw(descriptions()),
                          flash=draw(st.sampled_from(FLASHES)), fault=draw(faults()),
                          held=held and draw(st.integers(0, 9)) == 0))
    if not duplicates:
        # Serial numbers of this set are all different, and none is empty or starts with '-'.
        seen = set()
        for unit in units:
            if unit.serial in seen or unit.serial == b"" or unit.serial.startswith(b"-"):
                unit.serial = b"QX-D%d" % len(seen)
            seen.add(unit.serial)
    return units


def _outputs(draw, json_always, full):
    args = []
    json = json_always or draw(st.booleans())
    if json:
        args.append("--json")
        if draw(st.booleans()):
            args += ["--report", draw(st.sampled_from(["{dir}/r.jsonl"] * 7 +
                                                      ["{dir}/none/r.jsonl"] +
                                                      (["/dev/full"] if full else [])))]
    if draw(st.integers(0, 5)) == 0:
        args += ["--record", draw(st.sampled_from(["{dir}/rec.txt"] * 3 + ["{dir}/none/rec.txt"] +
                                                  (["/dev/full"] if full else [])))]
    return args


@st.composite
def cases(draw, duplicates=False, signals=("INT", "TERM"), full=False):
    units = draw(unit_sets(duplicates=duplicates))
    mode = draw(st.sampled_from(["one", "one", "list", "all", "all", "watch"]))
    args = []
    plug = ""
    interrupt = ""
    stop_after = 0.0
    if mode == "list":
        args = ["--list"] + (["--versions"] if draw(st.booleans()) else []) + \
            (["--json"] if draw(st.booleans()) else [])
    else:
        answer = draw(st.sampled_from(["--yes", "--yes", "--check"] +
                                      ([""] if mode != "watch" else [])))
        if answer:
            args.append(answer)
        if answer == "--yes" and draw(st.integers(0, 3)) == 0:
            args.append("--allow-downgrade")
        if mode == "one":
            if draw(st.booleans()):
                serial = draw(st.sampled_from([u.serial for u in units] + [b"QXNONE"]))
                if serial:
                    args += ["--serial", serial]
            args += _outputs(draw, json_always=True, full=full)
        else:
            args = ["--" + mode] + args
            args += ["--log-dir", draw(st.sampled_from(["{dir}/logs"] * 7 + ["{dir}/file/logs"]))]
            args += _outputs(draw, json_always=True, full=full)
            if mode == "watch":
                plug = draw(plug_scripts(units)) if draw(st.booleans()) else ""
                runs = sum(1 for u in units if u.is_unit) if not plug else \
                    sum(line.count(" plug " + u.name) for u in units if u.is_unit
                        for line in plug.splitlines())
                args += ["--max", str(max(1, runs))]
                stop_after = 3.0
        if draw(st.integers(0, 3)) == 0:
            where = draw(st.integers(1, FULL_UPDATE))
            # To the runner from one worker only: each worker that reaches request N sends one,
            # and a second stop signal ends a program at once, as a second Ctrl+C does.
            one_unit = sum(1 for u in units if u.is_unit) == 1
            target = "@parent" if mode in ("all", "watch") and one_unit and draw(st.booleans()) \
                else ""
            sig = draw(st.sampled_from(signals))
            interrupt = "%d%s%s" % (where, target, "" if sig == "INT" else ":" + sig)
    # On a terminal the live lines are drawn; the records then go to a file of their own.
    terminal = mode != "list" and draw(st.integers(0, 3)) == 0
    if terminal and "--report" not in args:
        args += ["--report", "{dir}/r.jsonl"]
    return Case(units=units, mode=mode, args=args, interrupt=interrupt,
                plug=plug if mode == "watch" else "", stop_after=stop_after, terminal=terminal)


@st.composite
def plug_scripts(draw, units):
    """A station's day: each device plugged in after a moment, maybe pulled out at a request of
    its run and plugged back in."""
    lines = []
    for unit in units:
        lines.append("%.2f plug %s" % (draw(st.integers(5, 50)) / 100, unit.name))
        if draw(st.booleans()):
            lines.append("@%d unplug %s" % (draw(st.integers(1, FULL_UPDATE)), unit.name))
            if draw(st.booleans()):
                lines.append("+%.2f plug %s" % (draw(st.integers(5, 30)) / 100, unit.name))
    return "\n".join(lines) + "\n"


# ---- running ------------------------------------------------------------------------------

@dataclasses.dataclass
class Run:
    case: Case
    dir: str
    status: int
    out: bytes
    err: bytes
    flash_before: dict  # unit name -> bytes of its flash file
    flash_after: dict
    timed_out: bool
    leftovers: list     # processes of the run still there at its end


def environment(case, folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QXSIM_", "QXFLASH_"))}
    env["LD_LIBRARY_PATH"] = os.path.join(build_dir(), "sim")
    env["QXFLASH_BACKEND"] = "d2xx"
    env["QXSIM_UNITS"] = ",".join(u.name for u in case.units)
    env["QXSIM_FLASH_FILE"] = os.path.join(folder, "flash.bin")
    env["QXGEN_RUN"] = folder  # marks every process of the run
    for unit in case.units:
        pairs = ["SERIAL=" + escaped(unit.serial), "DESCRIPTION=" + escaped(unit.description),
                 "FLASH=" + unit.flash]
        if unit.fault:
            pairs.append("FAULTS=" + unit.fault)
        env["QXSIM_UNIT_" + unit.name] = "|".join(pairs)
    if case.interrupt:
        env["QXSIM_INTERRUPT"] = case.interrupt
    if case.plug:
        script = os.path.join(folder, "plug.txt")
        if not os.path.exists(script):
            with open(script, "w") as f:
                f.write(case.plug)
        env["QXSIM_PLUG"] = script
    return env


def flash_files(case, folder):
    files = {}
    for unit in case.units:
        path = os.path.join(folder, "flash-%s.bin" % unit.name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                files[unit.name] = f.read()
    return files


def run_processes(folder):
    """The processes whose environment carries QXGEN_RUN=folder."""
    marker = ("QXGEN_RUN=" + folder).encode() + b"\0"
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if marker in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def prepare(case, folder):
    """Makes every unit's flash file (a --list run creates them) and the folders a case names."""
    os.makedirs(os.path.join(folder, "file-parent"), exist_ok=True)
    with open(os.path.join(folder, "file"), "w") as f:
        f.write("a file where a folder is asked for\n")
    env = environment(case, folder)
    env.pop("QXSIM_INTERRUPT", None)
    env.pop("QXSIM_PLUG", None)
    subprocess.run([os.path.join(build_dir(), "src", "cli", "qxflash"), "--list"], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30, check=False)


def _read_terminal(master, into):
    """Everything the run writes to its terminal, until the last writer has gone."""
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            return
        if not data:
            return
        into.append(data)


def run_case(case, timeout=40.0):
    folder = tempfile.mkdtemp(prefix="qxgen-")
    prepare(case, folder)
    before = flash_files(case, folder)
    args = [a.replace("{dir}", folder) if isinstance(a, str) else a for a in case.args]
    command = [os.path.join(build_dir(), "src", "cli", "qxflash")] + \
        [a.encode() if isinstance(a, str) else a for a in args]
    holders = []
    for unit in case.units:
        if unit.held:
            holder = open(os.path.join(folder, "flash-%s.bin.lock" % unit.name), "a")
            fcntl.flock(holder, fcntl.LOCK_EX)
            holders.append(holder)
    timed_out = False
    env = environment(case, folder)
    terminal = None
    if case.terminal:
        env["TERM"] = "xterm"
        terminal = pty.openpty()
        fcntl.ioctl(terminal[1], termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    try:
        outputs = (terminal[1], terminal[1]) if terminal else (subprocess.PIPE, subprocess.PIPE)
        process = subprocess.Popen(command, env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=outputs[0], stderr=outputs[1])
        if terminal:
            os.close(terminal[1])
            reader = threading.Thread(target=_read_terminal, args=(terminal[0], shown := []))
            reader.start()
        deadline = time.monotonic() + timeout
        stop_at = time.monotonic() + case.stop_after if case.stop_after else None
        out, err = b"", b""
        while True:
            wait = deadline - time.monotonic()
            if stop_at is not None:
                wait = min(wait, max(0.01, stop_at - time.monotonic()))
            try:
                out, err = process.communicate(timeout=max(0.01, wait))
                break
            except subprocess.TimeoutExpired:
                if stop_at is not None and time.monotonic() >= stop_at:
                    process.send_signal(signal.SIGINT)  # how a station ends
                    stop_at = None
                elif time.monotonic() >= deadline:
                    timed_out = True
                    process.kill()
                    out, err = process.communicate()
                    break
        status = process.returncode
        if terminal:
            reader.join(timeout=10)
            out, err = b"".join(shown), b""
    finally:
        for holder in holders:
            holder.close()
        if terminal:
            os.close(terminal[0])
    # Workers end with their runner; give the last ones a moment before counting leftovers.
    leftovers = run_processes(folder)
    for _ in range(100):
        if not leftovers:
            break
        time.sleep(0.05)
        leftovers = run_processes(folder)
    for pid in leftovers:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return Run(case=case, dir=folder, status=status, out=out, err=err, flash_before=before,
               flash_after=flash_files(case, folder), timed_out=timed_out, leftovers=leftovers)
