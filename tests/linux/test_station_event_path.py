"""A station on the kernel backend meets its units by their uevents: qxsim-pty plugs two bridges
into an umockdev test bed while `qxflash --watch` runs, and announces each as the kernel does.
The station's own poll is a minute away, so only the uevent can make it look: both units are
updated, each was opened long before that poll, and each has its record.

  pytest-3 tests/linux/test_station_event_path.py --qxsim-pty PATH --qxflash PATH
(CTest runs it with the build's programs: ctest -L python)"""
import json
import os
import subprocess

import pytest

POLL_MS = 60000
SERIALS = ["QXP00001", "QXP00002"]


@pytest.fixture(scope="module")
def station(request, tmp_path_factory):
    """The station's run with two units plugged in by uevents: (run, plug moments, records)."""
    pty = request.config.getoption("--qxsim-pty")
    qxflash = request.config.getoption("--qxflash")
    if not pty or not qxflash:
        raise pytest.UsageError("--qxsim-pty and --qxflash name the programs to drive")
    work = tmp_path_factory.mktemp("station")
    events, report = work / "events", work / "records.jsonl"
    env = {k: v for k, v in os.environ.items() if not k.startswith("QXSIM_")}
    env.update({"QXFLASH_BACKEND": "kernel", "QXSIM_FLASH": "old", "QXSIM_TIMING": "instant"})
    run = subprocess.run([pty, "--testbed", "--plug", f"2:300:{events}", "--", qxflash,
                          "--watch", "--yes", "--max", "2", "--poll-interval", str(POLL_MS),
                          "--json", "--report", str(report), "--log-dir", str(work / "logs")],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=600)
    moments = {}
    if events.exists():
        for line in events.read_text(encoding="ascii").splitlines():
            kind, serial, ns = line.split()
            moments.setdefault(serial, {})[kind] = int(ns)
    records = [json.loads(line) for line in report.read_text(encoding="utf-8").splitlines()
               if line] if report.exists() else []
    return run, moments, records


def test_the_station_ends_after_both_units(station):
    run, _, _ = station
    assert run.returncode == 0, run.stdout


def test_each_unit_is_opened_on_its_uevent_not_by_the_poll(station):
    run, moments, _ = station
    assert sorted(moments) == SERIALS, run.stdout
    for serial in SERIALS:
        seen = moments[serial]
        assert "plug" in seen and "open" in seen, f"{serial} was never opened"
        assert seen["open"] - seen["plug"] < POLL_MS * 1_000_000 // 2, \
            f"{serial} was opened by the poll, not on its uevent"


def test_each_unit_is_updated_with_its_record(station):
    run, _, records = station
    assert sorted((r["serial"], r["result"]) for r in records) == \
        [(s, "updated") for s in SERIALS], run.stdout
