"""The service-bench and station benchmarks of scripts/bench (`units`, `watch`, `idle`): qxflash
--all and --watch over many simulated units, and an idle station. Each run is sampled through
/proc every 100 ms while it goes: the memory of all its processes together, the most processes
at once, and the open files of the runner and of its busiest worker."""
import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

SAMPLE_S = 0.1


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def _rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


class Sample:
    """What one run took: wall and CPU time, status, and the peaks seen while it ran."""

    def __init__(self):
        self.wall = 0.0
        self.cpu = 0.0
        self.status = 0
        self.peak_process_kib = 0  # ru_maxrss: the largest single process
        self.peak_total_kib = 0    # all processes of the run together, as sampled
        self.peak_processes = 0
        self.processes_at_peak = 1  # at the sample of peak_total_kib
        self.runner_files = 0
        self.worker_files = 0


def run_sampled(program, argv, env, quiet=True):
    """Runs `program` with `argv` (argv[0] included) and samples it until it ends."""
    sample = Sample()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        if quiet:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
        os.execve(program, argv, env)
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            break
        children = _children(pid)
        total = _rss_kib(pid) + sum(_rss_kib(c) for c in children)
        if total > sample.peak_total_kib:
            sample.peak_total_kib = total
            sample.processes_at_peak = 1 + len(children)
        sample.peak_processes = max(sample.peak_processes, 1 + len(children))
        sample.runner_files = max(sample.runner_files, _open_files(pid))
        sample.worker_files = max([sample.worker_files] + [_open_files(c) for c in children])
        time.sleep(SAMPLE_S)
    sample.wall = time.monotonic() - start
    # wait4 counts the process and the workers it waited for.
    sample.cpu = usage.ru_utime + usage.ru_stime
    sample.peak_process_kib = usage.ru_maxrss
    sample.status = os.waitstatus_to_exitcode(status)
    return sample


def _environment(build, serials, folder, plug=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QXSIM_")}
    env.update({"LD_LIBRARY_PATH": os.path.join(build, "sim"), "QXSIM_FLASH": "old",
                "QXSIM_TIMING": "real", "QXSIM_UNITS": ",".join(serials),
                "QXSIM_FLASH_FILE": os.path.join(folder, "flash.bin")})
    if plug:
        # The script's clock starts now: plug-in times are then known on the wall clock.
        env["QXSIM_PLUG"] = plug
        env["QXSIM_PLUG_ORIGIN"] = str(int(time.time() * 1000))
    return env


def _checked(sample, what):
    if sample.status != 0:
        sys.exit(f"qxflash {what} failed with status {sample.status}")
    return sample


def _one_alone(build, serial, folder):
    """One unit updated alone with --serial: the measure the others are held against."""
    os.makedirs(folder)
    exe = os.path.join(build, "src", "cli", "qxflash")
    return _checked(run_sampled(exe, [exe, "--serial", serial, "--yes"],
                                _environment(build, [serial], folder)), "--serial")


def _table_head():
    print(f"  {'units':>5}  {'jobs':>4}  {'last finish':>11}  {'ratio':>5}  {'CPU/unit':>8}  "
          f"{'RSS/proc':>8}  {'RSS total':>9}  {'/proc':>6}  {'procs':>5}  "
          f"{'files':>5}  {'/worker':>7}")


def _table_row(units, jobs, last, single, sample):
    print(f"  {units:5d}  {jobs or 'all':>4}  {last:10.3f}s  {last / single:5.3f}  "
          f"{sample.cpu / units:7.3f}s  {sample.peak_process_kib / 1024:6.1f}Mi  "
          f"{sample.peak_total_kib / 1024:7.1f}Mi  "
          f"{sample.peak_total_kib / 1024 / sample.processes_at_peak:4.1f}Mi  "
          f"{sample.peak_processes:5d}  {sample.runner_files:5d}  {sample.worker_files:7d}")


def _legend(single):
    print(f"  one unit alone (--serial): {single.wall:.3f} s, CPU {single.cpu:.3f} s, "
          f"RSS {single.peak_process_kib / 1024:.1f} MiB")
    print("  ratio: last finish / one unit alone (target 1.15); CPU/unit: runner and workers; "
          "RSS/proc: the largest process;")
    print("  RSS total: every process of the run together at the sampled peak (/proc: shared "
          "by the processes then); procs: the most")
    print("  at once; files: the runner's open files at most (/worker: the busiest worker's)")


def run_units(build, counts, jobs, runs):
    """qxflash --all --yes over each count of units (each with its own flash file, timing mode),
    against one unit updated alone."""
    exe = os.path.join(build, "src", "cli", "qxflash")
    print(f"qxflash --all --yes on simulated units (timing mode), against one unit alone; "
          f"load {os.getloadavg()[0]:.2f} at the start")
    with tempfile.TemporaryDirectory() as tmp:
        single = _one_alone(build, "U01", os.path.join(tmp, "one"))
        _legend(single)
        _table_head()
        for run in range(runs):
            for units in counts:
                folder = os.path.join(tmp, f"all-{units}-{run}")
                os.makedirs(folder)
                serials = [f"U{i + 1:02d}" for i in range(units)]
                argv = [exe, "--all", "--yes", "--log-dir", os.path.join(folder, "logs")]
                if jobs:
                    argv += ["--jobs", str(jobs)]
                sample = _checked(run_sampled(exe, argv, _environment(build, serials, folder)),
                                  "--all")
                _table_row(units, jobs, sample.wall, single.wall, sample)
                subprocess.run(["rm", "-rf", folder], check=True)
    print(f"  load {os.getloadavg()[0]:.2f} at the end")


def run_watch(build, units, tmp, spacing, poll_ms, jobs, single):
    """qxflash --watch --yes while `units` units are plugged in `spacing` s apart, timed."""
    serials = [f"W{i + 1:02d}" for i in range(units)]
    exe = os.path.join(build, "src", "cli", "qxflash")
    station = os.path.join(tmp, "station")
    os.makedirs(station)
    plug = os.path.join(station, "plug.txt")
    with open(plug, "w", encoding="ascii") as f:
        for i, serial in enumerate(serials):
            f.write(f"{i * spacing:.3f} plug {serial}\n")
    report = os.path.join(station, "records.jsonl")
    env = _environment(build, serials, station, plug)
    began = int(env["QXSIM_PLUG_ORIGIN"]) / 1000.0
    argv = [exe, "--watch", "--yes", "--max", str(units), "--json", "--report", report,
            "--log-dir", os.path.join(station, "logs")]
    argv += ["--poll-interval", str(poll_ms)] if poll_ms else []
    argv += ["--jobs", str(jobs)] if jobs else []
    sample = _checked(run_sampled(exe, argv, env), "--watch")
    first, opened = {}, {}
    with open(plug + ".events", encoding="ascii") as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] in ("first", "open") and fields[2] == "1":
                noted = first if fields[0] == "first" else opened
                noted.setdefault(fields[1], int(fields[3]) / 1000.0)
    with open(report, encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    updated = sum(1 for r in records if r["result"] == "updated")
    if len(first) != units or updated != units:
        sys.exit(f"station: {updated} of {units} units updated, {len(first)} first requests seen")
    latencies = sorted(first[s] - i * spacing for i, s in enumerate(serials))
    to_open = sorted(opened[s] - i * spacing for i, s in enumerate(serials))
    open_to_first = sorted(first[s] - opened[s] for s in serials)
    ideal = (units - 1) * spacing + single.wall

    def since_origin(stamp):
        return datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc).timestamp() - began

    last = max(since_origin(r["end"]) for r in records)
    plugged = {s: i * spacing for i, s in enumerate(serials)}
    # The worker's own start (after it listed the devices).
    starts = sorted(since_origin(r["start"]) - plugged[r["serial"]] for r in records)

    def ms(values):
        return f"median {values[len(values) // 2] * 1000:5.0f} ms   max {values[-1] * 1000:5.0f} ms"

    print(f"  {units} units plugged in {spacing:.4f} s apart: last finish {last:.3f} s after the "
          f"start, ideal {ideal:.3f} s (last plug-in + one unit), "
          f"{units * 3600 / last:.0f} units per hour (whole run {sample.wall:.3f} s)")
    print(f"    plug-in to first request   {ms(latencies)} (target: within 1000 ms, "
          "median < 500 ms)")
    print(f"      of which plug-in to open               {ms(to_open)} (the station: the poll, "
          "any settle, the worker's start; target on the polling path: median <= 300 ms)")
    print(f"        (plug-in to the worker's start       {ms(starts)})")
    print(f"      and open to first request              {ms(open_to_first)} (the procedure: "
          "10 ms after opening, three 130 ms pauses)")
    return last, ideal, sample


def run_watch_counts(build, counts, spacing, poll_ms, jobs, runs):
    """The station bench for each count of units, with a table of the peaks."""
    print(f"qxflash --watch --yes, simulated units plugged in one by one (timing mode; polling "
          f"path, poll every {poll_ms or 'default'} ms); load {os.getloadavg()[0]:.2f} at the start")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        single = _one_alone(build, "W01", os.path.join(tmp, "one"))
        for run in range(runs):
            for units in counts:
                period = (poll_ms or 250) / 1000.0
                gap = spacing if spacing is not None else 0.5 + period / units
                rows.append((units,) + run_watch(build, units, os.path.join(tmp, f"{units}-{run}"),
                                                 gap, poll_ms, jobs, single))
        _legend(single)
        print("  last finish here against the ideal: the last plug-in plus one unit alone")
        _table_head()
        for units, last, ideal, sample in rows:
            _table_row(units, jobs, last, ideal, sample)
    print(f"  load {os.getloadavg()[0]:.2f} at the end")


def run_watch_udev(build, units, tmp, spacing, poll_ms):
    """qxflash --watch --yes on the kernel backend in an umockdev test bed, where qxsim-pty plugs
    `units` bridges in `spacing` s apart and announces each to udev's monitors: the event path.
    The station's own poll is a minute away unless --poll-interval says otherwise, so that only
    the uevent can make it look."""
    exe = os.path.join(build, "src", "cli", "qxflash")
    pty = os.path.join(build, "sim", "qxsim-pty")
    events = os.path.join(tmp, "events.txt")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("QXSIM_"):
            env.pop(name)
    env.pop("LD_LIBRARY_PATH", None)
    env.update({"QXFLASH_BACKEND": "kernel", "QXSIM_FLASH": "old", "QXSIM_TIMING": "real"})
    poll = poll_ms or 60000
    argv = [pty, "--low-latency", "--testbed", "--plug", f"{units}:{int(spacing * 1000)}:{events}",
            "--", exe, "--watch", "--yes", "--max", str(units), "--poll-interval", str(poll),
            "--log-dir", os.path.join(tmp, "logs")]
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execve(pty, argv, env)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"station on the event path failed with status "
                 f"{os.waitstatus_to_exitcode(status)}")
    moments = {"plug": {}, "open": {}, "first": {}}
    with open(events, encoding="ascii") as f:
        for line in f:
            kind, serial, ns = line.split()
            moments[kind][serial] = int(ns) / 1e9
    plugged = moments["plug"]
    if any(len(m) != units for m in moments.values()):
        sys.exit(f"station on the event path: of {units} units, "
                 f"{len(moments['open'])} opened and {len(moments['first'])} asked")
    to_open = sorted(moments["open"][s] - plugged[s] for s in plugged)
    open_to_first = sorted(moments["first"][s] - moments["open"][s] for s in plugged)
    to_first = sorted(moments["first"][s] - plugged[s] for s in plugged)

    def ms(values):
        return f"median {values[len(values) // 2] * 1000:5.0f} ms   max {values[-1] * 1000:5.0f} ms"

    print(f"qxflash --watch --yes, kernel backend, {units} bridges plugged in {spacing:.3f} s apart "
          f"in an umockdev test bed, each announced by a uevent (timing mode; event path, the "
          f"station's own poll every {poll} ms)")
    print(f"  plug-in to open              {ms(to_open)} (the station: the uevent, the listing, "
          "the worker's start; target on the event paths: median <= 100 ms)")
    print(f"  open to first request        {ms(open_to_first)} (the procedure: 10 ms after "
          "opening, three 130 ms pauses)")
    print(f"  plug-in to first request     {ms(to_first)}")
    print(f"  whole run {wall:.3f} s, CPU {usage.ru_utime + usage.ru_stime:.3f} s (station, "
          "workers and the simulated units)")


def run_idle(build, seconds):
    """An idle station (no unit plugged in) for `seconds`, on the polling path (the simulator
    library) and on the kernel backend over this machine's own udev, each at its default poll
    interval: its CPU time, scaled to an hour."""
    exe = os.path.join(build, "src", "cli", "qxflash")
    print(f"An idle station, qxflash --watch --yes with no unit, {seconds:.0f} s each "
          "(default poll every 250 ms)")
    for name, extra in (("polling path (simulator library, no device)",
                         {"LD_LIBRARY_PATH": os.path.join(build, "sim"), "QXSIM_DEVICES": "none"}),
                        ("kernel backend (libudev enumeration and monitor)",
                         {"QXFLASH_BACKEND": "kernel"})):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QXSIM_") and k != "LD_LIBRARY_PATH"}
        env.update(extra)
        with tempfile.TemporaryDirectory() as tmp:
            pid = os.fork()
            if pid == 0:
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, 1)
                os.dup2(devnull, 2)
                os.execve(exe, [exe, "--watch", "--yes", "--log-dir", tmp], env)
            time.sleep(seconds)
            os.kill(pid, signal.SIGINT)
            _, status, usage = os.wait4(pid, 0)
        cpu = usage.ru_utime + usage.ru_stime
        print(f"  {name:50} CPU {cpu * 1000:7.1f} ms in {seconds:.0f} s: "
              f"{cpu * 3600 / seconds:6.2f} s per hour ({cpu / seconds * 100:.3f} % of a core), "
              f"exit {os.waitstatus_to_exitcode(status)}")
