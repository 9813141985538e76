"""A real-driver scenario's context: the bridges it plugs into the guest, the tool run there
through the runner's helpers, and the checks of the exact log, the exit status and the flash
files, gathered so that one run reports every difference. The expected logs are tests/golden's."""

import os
import subprocess
from pathlib import Path

import bed
import golden

DESCRIPTIONS = ["KVR Vantor Voro", "Quellordan Orvo REDU2-QX2"]
DISCONNECTED = "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***"
UPDATED = golden.log("updated")
VERIFIED = golden.log("verified")
OPEN_FAILED = golden.log("no_device")[0]


# ---------------------------------------------------------------------------------------------
# The bed: the built programs, the guest image and the guest


class Testbed:
    def __init__(self, build: Path, source: Path):
        self.build = build
        self.tool = build / "src" / "cli" / "qxflash"
        self.bridge_exe = build / "sim" / "qxsim-usbredir"
        self.sim_library = build / "sim"
        for needed in (self.tool, self.bridge_exe):
            if not needed.exists():
                raise RuntimeError(f"{needed} is missing (build it first)")
        self.root = build / "realdriver"
        self.work = self.root / "work"
        self.work.mkdir(parents=True, exist_ok=True)
        kernel, modules = bed.fetch_kernel(self.root / "kernel")
        self.kernel = kernel
        self.initramfs = self.work / "initramfs.cpio"
        bed.build_initramfs(self.initramfs, modules, self.tool, source)
        self.guest = None

    def library_log(self, flash: bytes, args: str, faults: str = ""):
        """The log of the same run against the simulator library on this machine, with the unit's
        flash as given: what the kernel backend must write too."""
        scratch = self.work / "library"
        scratch.mkdir(exist_ok=True)
        (scratch / "flash.bin").write_bytes(flash)
        env = dict(os.environ, LD_LIBRARY_PATH=str(self.sim_library), QXFLASH_BACKEND="d2xx",
                   QXSIM_FLASH_FILE=str(scratch / "flash.bin"), QXSIM_FAULTS=faults,
                   QXSIM_TIMING="instant", QXSIM_DEVICES="KVR Vantor Voro")
        out = subprocess.run([str(self.tool)] + args.split(), env=env, cwd=scratch,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout
        return out.rstrip("\n").split("\n")

    def boot(self):
        self.guest = bed.Guest(self.work, self.kernel, self.initramfs)

    def shutdown(self):
        if self.guest is not None:
            self.guest.stop()
            self.guest = None


# ---------------------------------------------------------------------------------------------
# A scenario's context


class Scenario:
    def __init__(self, testbed):
        self.testbed = testbed
        self.guest = testbed.guest
        self.bridges = []
        self.problems = []
        self._references = {}

    # Bridges -----------------------------------------------------------------------------------

    def bridge(self, serial, port, plug=True, **settings):
        b = bed.Bridge(self.testbed, serial, port, **settings)
        self.bridges.append(b)
        if plug:
            b.plug()
        return b

    def reference(self, preset):
        """The flash as the simulator's `preset` fills it."""
        if preset not in self._references:
            b = bed.Bridge(self.testbed, "REF" + preset.upper(), 0, flash=preset)
            b.stop()
            self._references[preset] = b.flash()
        return self._references[preset]

    # The guest ---------------------------------------------------------------------------------

    def sh(self, command, timeout=300.0):
        out, status = self.guest.sh(command, timeout)
        return out

    def node_of(self, serial):
        """The tty node of the bridge with that serial number."""
        for line in self.sh("nodes", 60.0).splitlines():
            node, _, number = line.partition(" ")
            if number == serial:
                return node
        raise AssertionError(f"no node for {serial}")

    def wait_nodes(self, count):
        out, status = self.guest.sh(f"wait_nodes {count}", 120.0)
        if status != 0:
            raise AssertionError(f"wait_nodes {count}: {out.strip()}")

    def tool(self, user, args="", helper="tool_as"):
        """Runs qxflash in the guest: (log lines, exit status, other @@ lines by name)."""
        out, _ = self.guest.sh(f"{helper} {user} {args}", 600.0)
        lines, extra, status = [], {}, None
        for line in out.split("\n"):
            if line.startswith("@@STATUS "):
                status = int(line.split()[1])
            elif line.startswith("@@"):
                name, _, rest = line[2:].partition(" ")
                extra[name] = rest.split()
            else:
                lines.append(line)
        while lines and lines[-1] == "":
            lines.pop()  # the last line's newline
        return lines, status, extra

    # Checks ------------------------------------------------------------------------------------

    def expect(self, what, actual, expected):
        if actual != expected:
            if isinstance(expected, list) and isinstance(actual, list):
                shown = "\n".join(f"  {'=' if a == e else '!'} {a!r}\n    {e!r}"
                                  for a, e in zip(actual + [None] * len(expected),
                                                  expected + [None] * len(actual))
                                  if a is not None or e is not None)
                self.problems.append(f"{what}: differs (actual, then expected)\n{shown}")
            else:
                self.problems.append(f"{what}: {actual!r}, expected {expected!r}")

    def expect_run(self, what, run, lines, status):
        self.expect(what + " log", run[0], lines)
        self.expect(what + " status", run[1], status)

    def expect_flash(self, what, b, preset, letter=""):
        if b.flash(letter) != self.reference(preset):
            self.problems.append(f"{what}: the flash of {b.serial}{letter} is not '{preset}'")

    def stop_bridges(self):
        logs = {}
        for b in self.bridges:
            logs[b.serial] = b.stop()
        return logs

    def finish(self):
        """After the scenario: its bridges unplugged and their nodes gone from the guest."""
        self.stop_bridges()
        out, status = self.guest.sh("wait_nodes 0", 60.0)
        if status != 0:
            raise RuntimeError(f"the guest kept nodes: {out.strip()}")


def shell(testbed):
    """Boots the guest and passes lines between the terminal and its runner."""
    testbed.boot()
    print("The guest's runner: type its helpers (wait_nodes N, tool_as USER ARGS, ...); "
          "'plug SERIAL PORT [PRESET]' and 'unplug SERIAL' set up bridges here; Ctrl-D ends.")
    s = Scenario(testbed)
    try:
        while True:
            try:
                line = input("bed> ")
            except EOFError:
                break
            words = line.split()
            if words[:1] == ["plug"] and len(words) >= 3:
                s.bridge(words[1], int(words[2]), flash=words[3] if len(words) > 3 else "old")
            elif words[:1] == ["unplug"] and len(words) == 2:
                for b in s.bridges:
                    if b.serial == words[1]:
                        print(b.stop())
            else:
                out, status = testbed.guest.sh(line, 3600.0)
                print(out, end="")
                print(f"[status {status}]")
    finally:
        s.stop_bridges()
        testbed.shutdown()
    return 0


