"""The real-driver test bed's scenarios: each plugs its emulated bridges into the guest, runs the
tool there through the runner's helpers, and checks the exact log, the exit status and the flash
files. The expected logs are the procedure's own lines, as the integration tests spell them."""

import signal
import subprocess
import time
import traceback

import bed

DESCRIPTIONS = ["KVR Vantor Voro", "Quellordan Orvo REDU2-QX2"]
END = "------------------------ End ------------------------------"
DISCONNECTED = "I/O error detected. Device been disconnected ?"


# ---------------------------------------------------------------------------------------------
# The exact log lines of the procedure (as tests/integration/run_harness.h has them)


def open_line(step):
    return f"--STEP{step}--: Looking for 'Orvo REDU2-QX2' USB device "


def check_ok(version, up_to_date):
    lines = [open_line(1) + ". . . OK    ",
             "--STEP2--: Checking USB data communication . . . . . . . OK    ",
             "--STEP3--: Checking Firmware Version . . . . . . . . . . OK    ",
             f"           > Version = {version} "]
    if up_to_date:
        lines.append("           > Current Firmware is up-to-date              ")
    else:
        lines += ["           > Current Firmware is not up-to-date !        ",
                  "           > Press 'Continue' to start Firmware update   ", "",
                  "##WARNING##: Do NOT switch off the unit during programming !", ""]
    return lines


def program_ok(step):
    return [f"--STEP{step}--: Programming Firmware Version. . . . . . . . . OK    ",
            f"--STEP{step + 1}--: Programming Flash Image ",
            "           > Erasing Flash . . . " + ". . . . " * 3 + "OK    ",
            "           > Programming image " + ". " * 13 + "OK    "]


def verify_ok(step, programmed):
    lines = [f"--STEP{step}--: Verifying Flash Image " + ". " * 12 + "OK    ", ""]
    if programmed:
        lines += ["##INFO###: The update is only affective after powering down/up !", ""]
    return lines + [END]


UPDATED = check_ok("v1.10", False) + program_ok(4) + verify_ok(6, True)
VERIFIED = check_ok("v1.20", True) + verify_ok(4, False)
OPEN_FAILED = open_line(1) + ". . . ERROR "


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


def run_one(testbed, function):
    s = Scenario(testbed)
    try:
        function(s)
    except Exception:  # a scenario that breaks off is a failure with its reason
        s.problems.append(traceback.format_exc().strip())
    finally:
        try:
            s.stop_bridges()
            testbed.guest.sh("wait_nodes 0", 60.0)
        except Exception:
            s.problems.append("cleaning up: " + traceback.format_exc().strip())
    return s.problems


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


# ---------------------------------------------------------------------------------------------
# Scenarios


def update_by_description(s):
    unit = s.bridge("QXR00001", 1, flash="old")
    s.wait_nodes(1)
    run = s.tool("qx", "--yes", helper="tool_watching_latency")
    s.expect_run("update", run, UPDATED, 0)
    s.expect("latency_timer while the tool runs", run[2].get("LATENCY"), ["1", "16"])
    s.stop_bridges()
    s.expect_flash("after the update", unit, "current")


def verify_up_to_date(s):
    unit = s.bridge("QXR00002", 1, flash="current")
    s.wait_nodes(1)
    s.expect_run("verify", s.tool("qx", "--yes"), VERIFIED, 0)
    s.stop_bridges()
    s.expect_flash("after verifying", unit, "current")


GROUPS = {
    "core": [
        ("update_by_description", update_by_description),
        ("verify_up_to_date", verify_up_to_date),
    ],
}
