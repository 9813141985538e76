"""The real-driver scenarios: each plugs its emulated bridges into the guest, runs the tool there
as an unprivileged user, and checks the exact log, the exit status and the flash files. One guest
boot serves them all (the session's `testbed`); each scenario unplugs its bridges and waits for
their nodes to go, so the next one starts from the same guest. Select with -k NAME."""

import json
import signal

import bed
from scenario import DESCRIPTIONS, DISCONNECTED, OPEN_FAILED, UPDATED, VERIFIED


def table(rows):
    widths = [max(len(r[c]) for r in rows) for c in range(len(rows[0]))]
    return ["  ".join(r[c].ljust(widths[c]) if c + 1 < len(r) else r[c]
                      for c in range(len(r))) for r in rows]


def unplugged(s, serial, request, before):
    """The unit vanishes at `request` (the bridge leaves the bus); the run ends on the
    disconnection with `before` starting the line above it. Replugged, a run recovers the unit."""
    unit = s.bridge(serial, 1, flash="old", faults=f"vanish@{request}")
    s.wait_nodes(1)
    lines, status, _ = s.tool("qx", "--yes")
    s.expect("status", status, 1)
    s.expect("last line", lines[-1:], [DISCONNECTED])
    s.expect("the line before", lines[-2][:len(before)] if len(lines) > 1 else None, before)
    s.expect("the log", lines, s.testbed.library_log(s.reference("old"), "--yes",
                                                     f"vanish@{request}"))
    s.wait_nodes(0)
    left = unit.flash()
    unit.signal(signal.SIGUSR1)  # plugged in again
    s.wait_nodes(1)
    recovered = s.tool("qx", "--yes")
    s.expect_run("the run after the replug", recovered,
                 s.testbed.library_log(left, "--yes"), 0)
    s.stop_bridges()
    s.expect_flash("after recovering", unit, "current")


def udev_properties(out):
    props, tags = {}, set()
    for line in out.splitlines():
        if line.startswith("E: "):
            key, _, value = line[3:].partition("=")
            props[key] = value
    for key in ("TAGS", "CURRENT_TAGS"):
        tags |= {t for t in props.get(key, "").split(":") if t}
    return props, tags


def test_update_by_description(s):
    unit = s.bridge("QXR00001", 1, flash="old")
    s.wait_nodes(1)
    # As the seat's user, whom the packaged rule lets set the event character on the USB node.
    run = s.tool("seat", "--yes")
    s.expect_run("update", run, UPDATED, 0)
    # For the record beside the simulator's bench (TCG slows the guest: a check, not a target).
    before, after = (float(t) for t in run[2]["UPTIME"])
    bed.log(f"  the update took {after - before:.2f} s in the guest (event character on; wire and "
            "flash in real time)")
    logs = s.stop_bridges()
    s.expect("event character requests", [line.split(" event char ")[1] for line in
                                           logs["QXR00001"].splitlines() if " event char " in line],
             ["3 on"])
    s.expect_flash("after the update", unit, "current")


def test_verify_up_to_date(s):
    unit = s.bridge("QXR00002", 1, flash="current")
    s.wait_nodes(1)
    s.expect_run("verify", s.tool("qx", "--yes"), VERIFIED, 0)
    s.stop_bridges()
    s.expect_flash("after verifying", unit, "current")


def test_low_latency(s):
    """Without the packaged rule's latency, ftdi_sio's latency_timer reads 16 before the tool runs
    and 1 while it runs, and the bridge was sent the latency 1. The port keeps it after the run,
    as the chip keeps a latency that FTDI's library set after the handle is closed."""
    unit = s.bridge("QXR00003", 1, flash="current")
    s.wait_nodes(1)
    # As on a system without the packaged rule, which would have set it to 1 already.
    s.sh("set_latency " + s.node_of("QXR00003") + " 16")
    run = s.tool("qx", "--yes", helper="tool_watching_latency")
    s.expect_run("verify", run, VERIFIED, 0)
    s.expect("latency_timer before", run[2].get("LATENCY_BEFORE"), ["16"])
    s.expect("latency_timer 1 while the tool ran", "1" in run[2].get("LATENCY", []), True)
    s.expect("latency_timer afterwards", run[2].get("LATENCY_AFTER"), ["1"])
    bridge_log = unit.stop()
    s.expect("latency requests the bridge was sent",
             [line.split()[-1] for line in bridge_log.splitlines() if " latency " in line],
             ["16", "1", "16", "1"])  # the driver's probe, the rule, the reset, the tool
    # Without access to the USB device node the event character stays off.
    s.expect("event character requests", [line for line in bridge_log.splitlines()
                                           if " event char " in line and line.endswith(" on")], [])


def test_by_serial(s):
    other = s.bridge("QXR00031", 1, flash="old")
    chosen = s.bridge("QXR00032", 2, flash="old")
    s.wait_nodes(2)
    s.expect_run("--serial QXR00032", s.tool("qx", "--serial QXR00032 --yes"), UPDATED, 0)
    s.expect_run("--serial QXR00039", s.tool("qx", "--serial QXR00039 --yes"),
                 [OPEN_FAILED, "*** Error (UDR) *** : USB Device(s) found, but none with serial "
                  "number 'QXR00039' ***"], 1)
    s.stop_bridges()
    s.expect_flash("the chosen unit", chosen, "current")
    s.expect_flash("the other unit", other, "old")


def test_listing(s):
    s.bridge("QXR00041", 1, flash="old")
    s.bridge("QXR00042", 2, flash="old", product=DESCRIPTIONS[1])
    s.bridge("FT000043", 3, flash="old", product="USB Serial Converter")
    s.wait_nodes(3)
    # The user qx may open the ttys (group dialout) but not the USB device nodes.
    no_access = "no access: low latency"
    run = s.tool("qx", "--list")
    s.expect_run("--list", run, table([
        ["DESCRIPTION", "SERIAL", "LOCATION", "TTY", "EVENT CHAR", "UNIT"],
        [DESCRIPTIONS[0], "QXR00041", "0x0011", "/dev/ttyUSB0", no_access, "yes"],
        [DESCRIPTIONS[1], "QXR00042", "0x0012", "/dev/ttyUSB1", no_access, "yes"],
        ["USB Serial Converter", "FT000043", "0x0013", "/dev/ttyUSB2", no_access, "no"]]), 0)


def test_unplug_programming(s):
    unplugged(s, "QXR00061", 300, "           > Programming image ")


def test_held_port(s):
    unit = s.bridge("QXR00071", 1, flash="old")
    s.wait_nodes(1)
    s.sh("tool_background qx --yes")
    s.expect_run("while another program holds it", s.tool("qx", "--yes"),
                 [OPEN_FAILED, "*** Error (USB) *** : /dev/ttyUSB0 is in use by another "
                  "program ***"], 1)
    s.expect_run("the holder", s.tool("", "", helper="tool_background_wait"), UPDATED, 0)
    s.stop_bridges()
    s.expect_flash("after the holder's update", unit, "current")


def test_permission_denied(s):
    unit = s.bridge("QXR00081", 1, flash="old")
    s.wait_nodes(1)
    s.expect_run("as a user without access", s.tool("other", "--yes"),
                 [OPEN_FAILED, "*** Error (USB) *** : Permission denied on /dev/ttyUSB0: "
                  "install 60-qxflash.rules or join group dialout ***"], 1)
    s.stop_bridges()
    s.expect_flash("untouched", unit, "old")


def test_both_descriptions(s):
    """The first description is looked for first, wherever its unit is; without it, the unit
    with the second description is updated."""
    second = s.bridge("QXR00011", 1, flash="old", product=DESCRIPTIONS[1])
    first = s.bridge("QXR00012", 2, flash="current", product=DESCRIPTIONS[0])
    s.wait_nodes(2)
    s.expect_run("with both", s.tool("qx", "--yes"), VERIFIED, 0)
    first.stop()
    s.wait_nodes(1)
    s.expect_run("second description alone", s.tool("qx", "--yes"), UPDATED, 0)
    s.stop_bridges()
    s.expect_flash("the second description's unit", second, "current")


def test_two_units_first_used(s):
    used = s.bridge("QXR00021", 1, flash="old")
    other = s.bridge("QXR00022", 2, flash="old")
    s.wait_nodes(2)
    s.expect_run("update", s.tool("qx", "--yes"), UPDATED, 0)
    logs = s.stop_bridges()
    s.expect_flash("the first unit", used, "current")
    s.expect_flash("the other unit", other, "old")
    # Never opened: the driver's open would have set the line's baud rate.
    s.expect("the other unit's line set up", [l for l in logs["QXR00022"].splitlines()
                                              if " baud " in l], [])


def test_all_three(s):
    units = [s.bridge("QXR00051", 1, flash="old"), s.bridge("QXR00052", 2, flash="current"),
             s.bridge("QXR00053", 3, flash="old")]
    s.wait_nodes(3)
    run = s.tool("qx", "--all --yes --log-dir /tmp/all")
    s.expect("--all status", run[1], 0)
    for unit, expected in zip(units, [UPDATED, VERIFIED, UPDATED]):
        out = s.sh(f"cat /tmp/all/{unit.serial}.log")
        s.expect(f"{unit.serial}.log", out.rstrip("\n").split("\n"), expected)
    s.sh("rm -rf /tmp/all")
    s.stop_bridges()
    for unit in units:
        s.expect_flash("after --all", unit, "current")


def test_unplug_verification(s):
    unplugged(s, "QXR00062", 1000, "--STEP6--: Verifying Flash Image ")


def test_packaged_rule(s):
    """The packaged rule tags the unit's node uaccess (the seat's user may open it) and keeps
    ModemManager away; another FTDI bridge gets neither."""
    unit = s.bridge("QXR00091", 1, flash="current")
    s.bridge("FT000092", 2, flash="old", product="USB Serial Converter")
    s.wait_nodes(2)
    props, tags = udev_properties(s.sh("udev_info " + s.node_of("QXR00091"), 60.0))
    s.expect("the unit's ID_MM_DEVICE_IGNORE", props.get("ID_MM_DEVICE_IGNORE"), "1")
    s.expect("the unit's uaccess tag", "uaccess" in tags, True)
    props, tags = udev_properties(s.sh("udev_info " + s.node_of("FT000092"), 60.0))
    s.expect("the other's ID_MM_DEVICE_IGNORE", props.get("ID_MM_DEVICE_IGNORE"), None)
    s.expect("the other's uaccess tag", "uaccess" in tags, False)
    s.expect_run("--list as the seat's user", s.tool("seat", "--list"), table([
        ["DESCRIPTION", "SERIAL", "LOCATION", "TTY", "EVENT CHAR", "UNIT"],
        [DESCRIPTIONS[0], "QXR00091", "0x0011", s.node_of("QXR00091"), "yes", "yes"],
        ["USB Serial Converter", "FT000092", "0x0012", s.node_of("FT000092"),
         "no access: low latency", "no"]]), 0)
    s.expect_run("as the seat's user", s.tool("seat", "--yes"), VERIFIED, 0)
    logs = s.stop_bridges()
    s.expect_flash("after verifying", unit, "current")
    # The rule's access to the USB device node lets the tool set the event character there.
    s.expect("event character requests", [line.split(" event char ")[1] for line in
                                           logs["QXR00091"].splitlines() if " event char " in line],
             ["3 on"])


def test_latency_rule(s):
    """The packaged rule sets the unit's latency timer to 1 through sysfs, and the driver's open
    keeps it: a program that opens the tty without setting it (a browser) finds the chip at 1 ms,
    as the tool without the event character has it. Another FTDI bridge keeps the driver's 16."""
    unit = s.bridge("QXR00111", 1, flash="current")
    other = s.bridge("FT000112", 2, flash="old", product="USB Serial Converter")
    s.wait_nodes(2)
    node, other_node = s.node_of("QXR00111"), s.node_of("FT000112")
    s.expect("the unit's latency_timer", s.sh("latency_of " + node).strip(), "1")
    s.expect("the other's latency_timer", s.sh("latency_of " + other_node).strip(), "16")
    s.sh("plain_open seat " + node)
    s.expect("the unit's latency_timer after a plain open", s.sh("latency_of " + node).strip(),
             "1")
    logs = {b.serial: b.stop().splitlines() for b in (unit, other)}
    lines = logs["QXR00111"]
    latency = [i for i, line in enumerate(lines) if " latency " in line]
    baud = [i for i, line in enumerate(lines) if " baud " in line]
    s.expect("latency requests the unit's bridge was sent",
             [lines[i].split()[-1] for i in latency], ["16", "1"])  # the driver's probe, the rule
    s.expect("the plain open set the line up after the rule, and left the latency",
             bool(baud) and bool(latency) and baud[0] > latency[-1], True)
    s.expect("latency requests the other's bridge was sent",
             [line.split()[-1] for line in logs["FT000112"] if " latency " in line], ["16"])


def test_dual_port(s):
    chip = s.bridge("QXD00001", 1, flash="old", dual=True)
    s.wait_nodes(2)
    no_access = "no access: low latency"
    s.expect_run("--list", s.tool("qx", "--list"), table([
        ["DESCRIPTION", "SERIAL", "LOCATION", "TTY", "EVENT CHAR", "UNIT"],
        [DESCRIPTIONS[0] + " A", "QXD00001A", "0x0111", "/dev/ttyUSB0", no_access, "no"],
        [DESCRIPTIONS[0] + " B", "QXD00001B", "0x0112", "/dev/ttyUSB1", no_access, "no"]]), 0)
    s.expect_run("--serial QXD00001B", s.tool("qx", "--serial QXD00001B --yes"), UPDATED, 0)
    s.stop_bridges()
    s.expect_flash("port A", chip, "old", "A")
    s.expect_flash("port B", chip, "current", "B")


def test_station(s):
    """qxflash --watch with units plugged in and pulled out at the USB level, so that it meets the
    driver's ttys and real udev events: the first unit is updated; the second leaves the bus
    while it is programmed, is reported as interrupted, and is updated again once it is back;
    --max 3 ends the station."""
    s.sh("tool_start qx --watch --yes --max 3 --json --report /tmp/st.jsonl --log-dir /tmp/st")
    first = s.bridge("QXR00101", 1, flash="old")
    s.wait_nodes(1)
    second = s.bridge("QXR00102", 2, flash="old", faults="vanish@300")
    s.wait_nodes(2)
    s.wait_nodes(1)  # the second has left the bus
    left = second.flash()
    second.signal(signal.SIGUSR1)  # and is plugged in again
    lines, status, _ = s.tool("", "", helper="tool_background_wait")
    # The interrupted unit was updated after its replug: every unit ends done.
    s.expect("the station's status (every unit done in the end)", status, 0)
    records = [json.loads(line) for line in s.sh("cat /tmp/st.jsonl").splitlines() if line]
    s.expect("the runs", [(r["serial"], r["result"], r["plug_in"], r["run"], r["after"])
                          for r in sorted(records, key=lambda r: (r["serial"], r["run"]))],
             [("QXR00101", "updated", 1, 1, None),
              ("QXR00102", "interrupted", 1, 1, None),
              ("QXR00102", "updated", 2, 2, "interrupted")])
    s.expect("the interrupted run's line",
             any("QXR00102: interrupted: the unit was unplugged during the run" in line
                 for line in lines),
             True)
    log = s.sh("cat /tmp/st/QXR00102.log").rstrip("\n").split("\n")
    recovery = s.testbed.library_log(left, "--yes")
    s.expect("the second unit's log ends with the run after the replug",
             log[-len(recovery):], recovery)
    s.sh("rm -rf /tmp/st /tmp/st.jsonl")
    s.stop_bridges()
    s.expect_flash("the first unit", first, "current")
    s.expect_flash("the second unit", second, "current")
