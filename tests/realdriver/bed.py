"""The real-driver test bed's machinery on the host: the guest image (Debian's kernel, fetched
with apt-get download and cached in the build folder, and an initramfs with busybox, the USB and
ftdi_sio modules, udevd with the packaged rule, and the built tool), the QEMU process with its
monitor (QMP) and command line to the guest's scenario runner, and the emulated bridges
(qxsim-usbredir processes, plugged in and out through QMP)."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import time
from pathlib import Path

KERNEL_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
# udev's own rules that matter for a serial bridge, and the seat rules that read the uaccess tag.
UDEV_RULES = ["50-udev-default.rules", "60-serial.rules", "70-uaccess.rules", "71-seat.rules",
              "73-seat-late.rules", "99-systemd.rules"]
# Logind grants the user at the seat an access list on every node tagged uaccess; the guest has
# no logind, so this rule stands in for it and gives the tagged nodes (the unit's tty and its USB
# device node) to the user "seat".
SEAT_RULE = 'TAG=="uaccess", ENV{DEVNAME}!="", OWNER="seat"\n'
USERS = [("root", 0, 0), ("qx", 1000, 1000), ("seat", 1001, 1001), ("other", 1002, 1002)]
GROUPS = [("root", 0, ""), ("dialout", 20, "qx"), ("qx", 1000, ""), ("seat", 1001, ""),
          ("other", 1002, "")]


def die_with_parent():
    """For a child process: the kernel ends it when this script ends, however that happens."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def log(text):
    print(f"[bed {time.strftime('%H:%M:%S')}] {text}", flush=True)


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, **kwargs)


# ---------------------------------------------------------------------------------------------
# The guest image


def fetch_kernel(cache: Path):
    """Debian's current kernel package for linux-image-amd64, unpacked once into `cache`: returns
    the kernel image and the module files by name."""
    depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], check=True,
                             capture_output=True, text=True).stdout
    package = re.search(r"Depends: (linux-image-[0-9][^\s]*)", depends).group(1)
    root = cache / package
    if not (root / "done").exists():
        shutil.rmtree(root, ignore_errors=True)
        (root / "deb").mkdir(parents=True)
        log(f"fetching {package} (apt-get download)")
        run(["apt-get", "download", "-q", package], cwd=root / "deb",
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deb = next((root / "deb").glob("*.deb"))
        run(["dpkg-deb", "-x", str(deb), str(root / "x")])
        keep = root / "keep"
        keep.mkdir()
        shutil.copy(next((root / "x" / "boot").glob("vmlinuz-*")), keep / "vmlinuz")
        for ko in (root / "x" / "lib" / "modules").glob("*/kernel/**/*.ko"):
            shutil.copy(ko, keep / ko.name)
        shutil.rmtree(root / "x")
        shutil.rmtree(root / "deb")
        (root / "done").write_text(package + "\n")
    return root / "keep" / "vmlinuz", {ko.stem.replace("-", "_"): ko
                                        for ko in (root / "keep").glob("*.ko")}


def module_order(modules, wanted):
    """The modules in `wanted` with everything they depend on, dependencies first (from each
    module's own .modinfo depends= field)."""
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name in order:
            return
        data = modules[name].read_bytes()
        found = re.search(rb"\x00depends=([^\x00]*)", data)
        for dep in (found.group(1).decode().split(",") if found else []):
            if dep:
                visit(dep)
        order.append(name)

    for name in wanted:
        visit(name)
    return order


def libraries(binary):
    out = subprocess.run(["ldd", str(binary)], check=True, capture_output=True, text=True).stdout
    return [Path(m.group(1)) for m in re.finditer(r"(/\S+) \(0x", out)]


class Cpio:
    """An uncompressed initramfs archive (newc)."""

    def __init__(self):
        self.data = bytearray()
        self.ino = 1

    def _entry(self, name, mode, body=b""):
        header = "070701" + "".join(f"{v:08X}" for v in (
            self.ino, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0))
        self.ino += 1
        self.data += header.encode() + name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4) + body
        self.data += b"\0" * (-len(self.data) % 4)

    def dir(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, body, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, body)

    def link(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def build_initramfs(out: Path, modules, tool: Path, source: Path):
    """The guest's root: busybox, the modules, udevd and its rules with the packaged one, the
    tool, the libraries of both, the users, and the init and runner scripts."""
    archive = Cpio()
    for d in ["usr", "usr/bin", "usr/sbin", "usr/lib", "usr/lib64", "usr/lib/x86_64-linux-gnu",
              "usr/lib/modules", "usr/lib/systemd", "usr/lib/udev", "usr/lib/udev/rules.d",
              "etc", "etc/udev", "etc/udev/rules.d", "dev", "proc", "sys", "run", "tmp", "root",
              "bed"]:
        archive.dir(d)
    for name in ["bin", "sbin", "lib", "lib64"]:
        archive.link(name, "usr/" + name if name != "bin" else "usr/bin")
    busybox = Path("/bin/busybox").read_bytes()
    archive.file("usr/bin/busybox", busybox, 0o755)
    applets = subprocess.run(["/bin/busybox", "--list"], check=True, capture_output=True,
                             text=True).stdout.split()
    for applet in applets:
        if applet not in ("busybox",):
            archive.link("usr/bin/" + applet, "busybox")
    udevadm = Path("/bin/udevadm")
    archive.file("usr/bin/udevadm", udevadm.read_bytes(), 0o755)
    archive.link("usr/lib/systemd/systemd-udevd", "../../bin/udevadm")
    for rule in UDEV_RULES:
        path = Path("/lib/udev/rules.d") / rule
        if path.exists():
            archive.file("usr/lib/udev/rules.d/" + rule, path.read_bytes())
    archive.file("usr/lib/udev/rules.d/60-qxflash.rules",
                 (source / "debian" / "qxflash.udev").read_bytes())
    archive.file("etc/udev/rules.d/74-bed-seat.rules", SEAT_RULE.encode())
    archive.file("usr/bin/qxflash", tool.read_bytes(), 0o755)
    seen = set()
    for binary in (tool, udevadm):
        for lib in libraries(binary):
            real = lib.resolve()
            target = ("usr/lib64/" if lib.parent.name == "lib64" else
                      "usr/lib/x86_64-linux-gnu/") + lib.name
            if target not in seen:
                seen.add(target)
                archive.file(target, real.read_bytes(), 0o755)
    names = []
    for name in module_order(modules, KERNEL_MODULES):
        archive.file(f"usr/lib/modules/{name}.ko", modules[name].read_bytes())
        names.append(f"{name}.ko")
    archive.file("etc/bed-modules", ("\n".join(names) + "\n").encode())
    archive.file("etc/passwd", "".join(
        f"{n}:x:{u}:{g}:{n}:/tmp:/bin/sh\n" for n, u, g in USERS).encode())
    archive.file("etc/group", "".join(f"{n}:x:{g}:{m}\n" for n, g, m in GROUPS).encode())
    archive.file("etc/shadow", "".join(f"{n}:*:19000::::::\n" for n, _, _ in USERS).encode(),
                 0o600)
    here = source / "tests" / "realdriver"
    archive.file("init", (here / "guest-init.sh").read_bytes(), 0o755)
    archive.file("bed/runner.sh", (here / "runner.sh").read_bytes(), 0o755)
    out.write_bytes(archive.finish())


# ---------------------------------------------------------------------------------------------
# QEMU, its monitor and the guest's runner


def connect(path: Path, timeout=30.0):
    """A connection to QEMU's unix socket at `path`, once QEMU listens there."""
    deadline = time.monotonic() + timeout
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(str(path))
            return sock
        except (FileNotFoundError, ConnectionRefusedError):
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Qmp:
    def __init__(self, path: Path):
        self.sock = connect(path)
        self.file = self.sock.makefile("rwb")
        self.events = []
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QEMU's monitor closed")
        return json.loads(line)

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        self.file.flush()
        while True:
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise RuntimeError(f"{name}: {reply['error']}")
            return reply.get("return")

    def wait_event(self, name, device, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self.events:
                if event["event"] == name and event.get("data", {}).get("device") == device:
                    self.events.remove(event)
                    return
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                self.events.append(self._read())
            except socket.timeout:
                pass
            finally:
                self.sock.settimeout(None)
        raise RuntimeError(f"no {name} for {device}")


class Guest:
    """QEMU with the bed's guest: console to console.log, the runner on a second serial line."""

    def __init__(self, work: Path, kernel: Path, initramfs: Path):
        self.work = work
        for name in ("qmp.sock", "cmd.sock"):
            (work / name).unlink(missing_ok=True)
        self.console = work / "console.log"
        cmd = ["qemu-system-x86_64", "-nodefaults", "-display", "none", "-no-reboot",
               "-accel", "tcg", "-m", "512", "-smp", "1",
               "-kernel", str(kernel), "-initrd", str(initramfs),
               "-append", "console=ttyS0 loglevel=5 panic=-1 rdinit=/init",
               "-serial", f"file:{self.console}",
               "-chardev", f"socket,id=cmd,path={work / 'cmd.sock'},server=on,wait=off",
               "-device", "isa-serial,chardev=cmd",
               "-qmp", f"unix:{work / 'qmp.sock'},server=on,wait=off",
               "-device", "qemu-xhci,id=xhci,p2=8,p3=1"]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                     stdout=open(work / "qemu.log", "wb"),
                                     stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.qmp = Qmp(self._wait_socket(work / "qmp.sock"))
        self.line = connect(self._wait_socket(work / "cmd.sock"))
        self.buffer = b""
        self.number = 0
        self._until("@@READY", 180.0)
        log(f"guest ready after {time.monotonic() - self.started:.1f} s")

    def _wait_socket(self, path, timeout=30.0):
        deadline = time.monotonic() + timeout
        while not path.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"QEMU did not start: {(self.work / 'qemu.log').read_text()}")
            time.sleep(0.05)
        return path

    def _until(self, marker, timeout):
        """Reads from the runner up to a line starting with `marker`; returns (before, line)."""
        deadline = time.monotonic() + timeout
        pattern = re.compile(rb"(^|\n)" + re.escape(marker.encode()) + rb"[^\n]*\n")
        while True:
            found = pattern.search(self.buffer)
            if found:
                before = self.buffer[:found.start() + len(found.group(1))]
                line = found.group(0).strip().decode()
                self.buffer = self.buffer[found.end():]
                return before.decode(errors="replace"), line
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise RuntimeError(f"the guest did not answer {marker} in time; console: "
                                   f"{self.console.read_text(errors='replace')[-3000:]}")
            self.line.settimeout(left)
            try:
                chunk = self.line.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise RuntimeError("the guest's line closed")
            self.buffer += chunk.replace(b"\r", b"")

    def sh(self, command, timeout=300.0):
        """Runs one line in the guest's runner: (output, status of the line)."""
        self.number += 1
        self.line.sendall(f"{self.number} {command}\n".encode())
        # Output of an earlier line that timed out is skipped: only this line's end counts.
        out, end = self._until(f"@@END {self.number} ", timeout)
        return out, int(end.split()[2])

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.qmp.command("quit")
            except (RuntimeError, OSError):
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Bridge:
    """One emulated bridge: a qxsim-usbredir process, plugged into the guest's xHCI port."""

    def __init__(self, bed, serial, port, flash="old", product=None, faults="", dual=False):
        self.bed, self.serial, self.port, self.dual = bed, serial, port, dual
        self.id = f"u{serial}"
        self.socket = bed.work / f"{serial}.sock"
        self.flash_file = bed.work / f"flash-{serial}.bin"
        self.flash_file.unlink(missing_ok=True)
        for letter in "AB":
            (bed.work / f"flash-{serial}-{letter}.bin").unlink(missing_ok=True)
        env = dict(os.environ, QXSIM_FLASH=flash, QXSIM_FLASH_FILE=str(self.flash_file),
                   QXSIM_FAULTS=faults)
        args = [str(bed.bridge_exe), "--socket", str(self.socket), "--serial", serial]
        if product is not None:
            args += ["--product", product]
        if dual:
            args.append("--dual")
        self.log_file = bed.work / f"bridge-{serial}.log"
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE,
                                     stderr=open(self.log_file, "wb"), text=True,
                                     preexec_fn=die_with_parent)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError(f"qxsim-usbredir {serial} did not start")
        self.plugged = False

    def plug(self):
        qmp = self.bed.guest.qmp
        qmp.command("chardev-add", id=self.id, backend={"type": "socket", "data": {
            "addr": {"type": "unix", "data": {"path": str(self.socket)}}, "server": False}})
        qmp.command("device_add", driver="usb-redir", id=self.id, chardev=self.id,
                    bus="xhci.0", port=str(self.port))
        self.plugged = True

    def unplug(self):
        if not self.plugged:
            return
        qmp = self.bed.guest.qmp
        qmp.command("device_del", id=self.id)
        qmp.wait_event("DEVICE_DELETED", self.id)
        self.plugged = False
        # The usb-redir device takes its chardev with it; remove one that stayed all the same.
        if any(c["label"] == self.id for c in qmp.command("query-chardev")):
            qmp.command("chardev-remove", id=self.id)

    def signal(self, number):
        self.proc.send_signal(number)

    def stop(self):
        """Unplugs, ends the process (which writes the flash file) and returns the bridge's log."""
        self.unplug()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        return self.log_file.read_text(errors="replace")

    def flash(self, letter=""):
        path = self.flash_file if not letter else \
            self.bed.work / f"flash-{self.serial}-{letter}.bin"
        return path.read_bytes()
