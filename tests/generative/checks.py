"""The invariants every run of qxflash keeps, whatever its units, options, faults and
interruptions (the README's promises):

- no process dies by a signal it did not ask for, nothing aborts, and no worker is left behind;
- every record names a unit that was there, and there is one record per unit and run;
- no control character from a device reaches a terminal (standard output and standard error);
- the exit status follows the README's table of outcomes;
- per-unit files are distinct: one log per unit, holding that unit's runs only;
- a unit whose image was erased and not verified is always reported incomplete, and no record
  claims an update that the flash does not hold.
"""

import glob
import json
import os
import re

import qxgen

EXIT_OF_RESULT = {"updated": 0, "up-to-date": 0, "failed": 1, "stopped": 2, "refused": 3,
                  "interrupted": 130}
CRASH_WORDS = (b"terminate called", b"Assertion", b"AddressSanitizer", b"runtime error:",
               b"Segmentation fault", b"bad_alloc")
_release = {}


def release_flash():
    """The flash of a unit that holds the release, as an update leaves it."""
    if "flash" not in _release:
        case = qxgen.Case(units=[qxgen.Unit("U1", b"QXREL", qxgen.UNIT_DESCRIPTIONS[0], "old")],
                          mode="one", args=["--yes"])
        run = qxgen.run_case(case)
        assert run.status == 0, run.err
        _release["flash"] = run.flash_after["U1"]
    return _release["flash"]


def image_of(flash):
    return flash[:169216]


def shown_serial(serial):
    """A serial number as a record carries it (invalid UTF-8 replaced)."""
    return serial.decode("utf-8", "replace")


# The simulated bus's first location; the units follow in the order they are given.
FIRST_LOCATION = 0x1011


def names_unit(record_serial, unit):
    text = record_serial or ""
    if text == shown_serial(unit.serial):
        return True
    try:
        unit.serial.decode("utf-8")
        return False
    except UnicodeDecodeError:
        return text.replace("\ufffd", "") == unit.serial.decode("utf-8", "ignore")


def is_record_of(record, unit, case):
    """Whether the record is the unit's: its serial number, and where the record names a location
    (--all, --watch), the unit's place on the simulated bus, which tells apart units that share
    a serial number."""
    if not names_unit(record.get("serial"), unit):
        return False
    location = record.get("location")
    return location is None or location == FIRST_LOCATION + case.units.index(unit)


def unwritable(case):
    joined = " ".join(a if isinstance(a, str) else "" for a in case.args)
    return "{dir}/none/" in joined or "/dev/full" in joined or "{dir}/file/" in joined


def records(run):
    args = [a for a in run.case.args if isinstance(a, str)]
    if "--report" in args:
        path = args[args.index("--report") + 1].replace("{dir}", run.dir)
        if not os.path.isfile(path):
            return []
        with open(path, "rb") as f:
            text = f.read()
    elif "--json" in args and run.case.mode != "list":
        text = run.out
    else:
        return None
    lines = [line for line in text.split(b"\n") if line.strip()]
    parsed = []
    for line in lines:
        parsed.append(json.loads(line))
    return parsed


def control_characters(text):
    """The control characters in `text` other than line breaks, C1 ones included."""
    found = [c for c in text.decode("utf-8", "replace")
             if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F]
    return found


def check(run):
    """Every invariant; raises AssertionError naming the first one broken."""
    case = run.case
    context = "status %s\nstdout:\n%s\nstderr:\n%s" % (run.status, run.out.decode(errors="replace"),
                                                       run.err.decode(errors="replace"))
    assert not run.timed_out, "the run did not end\n" + context
    assert run.status >= 0, "killed by signal %d\n%s" % (-run.status, context)
    assert not run.leftovers, "processes left behind: %s\n%s" % (run.leftovers, context)
    for word in CRASH_WORDS:
        assert word not in run.err, "%s\n%s" % (word, context)
    logs = sorted(glob.glob(os.path.join(run.dir, "logs", "*.log")))
    for log in logs:
        with open(log, "rb") as f:
            text = f.read()
        for word in CRASH_WORDS:
            assert word not in text, "%s in %s" % (word, log)
    # On a terminal the tool draws its own lines: carriage returns, erase to the end of the line,
    # cursor up and right. Anything else that controls the terminal came from elsewhere.
    shown = re.sub(rb"\r|\x1b\[K|\x1b\[\d*A|\x1b\[\d*C", b"", run.out) if case.terminal \
        else run.out
    assert not control_characters(shown), "a control character on standard output\n" + context
    assert not control_characters(run.err), "a control character on standard error\n" + context

    if case.mode == "list":
        assert run.status in (0, 1), context
        return
    if unwritable(case):
        assert run.status == 73, "an output that can't be written: 73 expected\n" + context
        assert run.flash_after == run.flash_before, "a device was touched\n" + context
        return
    assert run.status in (0, 1, 2, 3, 130), context
    found = records(run)
    assert found is not None, context
    units = [u for u in case.units if u.is_unit]

    # Every record names a unit of the set; the flash agrees with what the record claims.
    for record in found:
        # --serial opens whatever FTDI device has that serial number, a unit or not.
        matches = [u for u in (case.units if "--serial" in case.args else units)
                   if is_record_of(record, u, case)]
        if record["result"] == "failed" and record.get("failure") in ("no_devices",
                                                                      "description_not_found",
                                                                      "serial_not_found",
                                                                      "serial_in_use",
                                                                      "device_not_opened"):
            continue  # no unit was opened
        assert matches, "a record names no unit: %r\n%s" % (record.get("serial"), context)
        unit = matches[0]
        after = run.flash_after.get(unit.name, b"")
        if record["result"] == "updated":
            assert after == release_flash(), "updated, and the flash is not the release\n" + context
        if record["result"] in ("up-to-date", "refused"):
            assert image_of(after) == image_of(run.flash_before[unit.name]), context

    # An image that was changed and is not whole is reported incomplete.
    for unit in units:
        before = run.flash_before.get(unit.name)
        after = run.flash_after.get(unit.name)
        if before is None or after is None or image_of(after) == image_of(before):
            continue
        if image_of(after) == image_of(release_flash()):
            continue
        mine = [r for r in found if is_record_of(r, unit, case)]
        assert any(r.get("image_incomplete") for r in mine), \
            "unit %s was erased and not verified, and no record says incomplete\n%s" % (
                unit.name, context)

    if case.mode == "one":
        assert len(found) == 1, "one record per run\n" + context
        assert run.status == EXIT_OF_RESULT[found[0]["result"]], context
        return

    # --all and --watch: one record per unit and run, one log per unit.
    serials = [u.serial for u in units]
    if not units:
        assert not found, context
        assert run.status == (1 if case.mode == "all" else 0) or \
            (case.mode == "watch" and run.status == 130), "no unit connected\n" + context
        return
    if case.mode == "all":
        assert len(found) == len(serials), "one record per unit\n" + context
        for unit in units:
            assert sum(1 for r in found if is_record_of(r, unit, case)) == 1, context
    if case.mode == "watch":
        # One run per plug-in at most (a unit connected at the start is plugged in once).
        for unit in units:
            plug_ins = case.plug.count(" plug %s\n" % unit.name) if case.plug else 1
            runs = sum(1 for r in found if is_record_of(r, unit, case))
            assert runs <= plug_ins, "%s: %d runs for %d plug-ins\n%s" % (unit.name, runs,
                                                                          plug_ins, context)
    results = [r["result"] for r in found]
    done = all(EXIT_OF_RESULT[r] == 0 for r in results)
    if done and not (case.mode == "watch" and len(found) < len(serials)):
        assert run.status == 0, context
    else:
        expected = {130} if ("interrupted" in results or case.interrupt) else set()
        if "failed" in results:
            expected.add(1)
        if "refused" in results and "failed" not in results:
            expected.add(3)
        if "stopped" in results and not ({"failed", "refused"} & set(results)):
            expected.add(2)
        if case.mode == "watch":
            expected |= {0, 130}  # ended by Ctrl+C before every unit ran
            if any(r.get("error") == "the unit was unplugged during the run" for r in found):
                expected.add(1)  # a unit cut short by its unplug was not updated
        assert run.status in expected, "exit status against %s\n%s" % (results, context)
    names = {os.path.basename(p) for p in logs}
    for unit in units:
        if not [r for r in found if is_record_of(r, unit, case)]:
            continue
        # A unit whose serial number another unit shares, or that has none, adds its location.
        located = "%s@0x%04X.log" % (safe_name(unit.serial),
                                     FIRST_LOCATION + case.units.index(unit))
        plain = safe_name(unit.serial) + ".log"
        base = located if located in names else plain
        log = os.path.join(run.dir, "logs", base)
        assert base in names, "no log %s\n%s" % (log, context)
        with open(log, "rb") as f:
            runs = f.read().count(b"--STEP1--")
        if case.mode == "all" and ("--yes" in case.args or "--check" in case.args):
            assert runs == 1, "%s holds %d runs\n%s" % (log, runs, context)
    assert len(names) <= len(units), "one log per unit: %s\n%s" % (sorted(names), context)


RESERVED = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % i for i in range(10)} | \
    {"LPT%d" % i for i in range(10)}


def safe_name(serial):
    """The file name the README gives a unit's serial number."""
    if not serial:
        return "(empty)"
    name = "".join(chr(b) if chr(b) in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_" else "%%%02X" % b
                   for b in serial)
    if name in RESERVED:
        name = "%%%02X" % ord(name[0]) + name[1:]
    return name
