#!/usr/bin/env python3
"""A station on the kernel backend meets its units by their uevents: qxsim-pty plugs two bridges
into an umockdev test bed while `qxflash --watch` runs, and announces each as the kernel does.
The station's own poll is a minute away, so only the uevent can make it look: both units are
updated, each was opened long before that poll, and each has its record.

  station_event_path.py QXSIM_PTY QXFLASH"""
import json
import os
import subprocess
import sys
import tempfile

POLL_MS = 60000


def main():
    pty, qxflash = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        events = os.path.join(work, "events")
        report = os.path.join(work, "records.jsonl")
        env = {k: v for k, v in os.environ.items() if not k.startswith("QXSIM_")}
        env.update({"QXFLASH_BACKEND": "kernel", "QXSIM_FLASH": "old", "QXSIM_TIMING": "instant"})
        run = subprocess.run([pty, "--testbed", "--plug", f"2:300:{events}", "--", qxflash,
                              "--watch", "--yes", "--max", "2", "--poll-interval", str(POLL_MS),
                              "--json", "--report", report, "--log-dir",
                              os.path.join(work, "logs")],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=600)
        problems = []
        if run.returncode != 0:
            problems.append(f"exit status {run.returncode}, expected 0")
        moments = {}
        with open(events, encoding="ascii") as f:
            for line in f:
                kind, serial, ns = line.split()
                moments.setdefault(serial, {})[kind] = int(ns)
        serials = ["QXP00001", "QXP00002"]
        if sorted(moments) != serials:
            problems.append(f"units plugged in: {sorted(moments)}")
        for serial in serials:
            seen = moments.get(serial, {})
            if "open" not in seen or "plug" not in seen:
                problems.append(f"{serial} was never opened")
            elif seen["open"] - seen["plug"] >= POLL_MS * 1_000_000 // 2:
                problems.append(f"{serial} was opened by the poll, not on its uevent")
        with open(report, encoding="utf-8") as f:
            results = sorted((r["serial"], r["result"]) for r in map(json.loads, f))
        if results != [(s, "updated") for s in serials]:
            problems.append(f"records: {results}")
        if problems:
            print(run.stdout)
            print("\n".join(problems))
            return 1
        print("both units opened on their uevents and updated")
        return 0


if __name__ == "__main__":
    sys.exit(main())
