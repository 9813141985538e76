"""The soak's view of processes through /proc: a station's children, the processes that carry the
soak's marker in their environment (under Wine the workers are no children of the station), the
serial number a worker was started for, and a process's open files, threads and memory."""
import os


def proc_children(pid):
    """(pid, state, argv) of the direct children of pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[1]) != pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
            found.append((int(entry), fields[0], argv))
        except (OSError, ValueError):
            continue
    return found


def marked_processes(marker, exclude):
    """(pid, state, argv) of the processes whose environment holds `marker`, but Wine's own
    (its server and the programs of C:\\windows, which a prefix's first program starts with
    its environment)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in exclude:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except (OSError, ValueError):
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if name.startswith("wineserver") or (argv and argv[0].lower().startswith("c:\\windows")):
            continue
        if len(argv) == 1:  # Wine shows a Windows program's command line as one string
            argv = argv[0].split()
        found.append((int(entry), stat[stat.rindex(")") + 2:].split()[0], argv))
    return found


def serial_of(argv):
    for i, arg in enumerate(argv):
        if arg == "--serial" and i + 1 < len(argv):
            return argv[i + 1]
        if arg.startswith("--serial="):
            return arg.split("=", 1)[1]
    return None


def resources(pid):
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads, rss = 0, 0
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, threads, rss


def left_behind(marker):
    """Processes of this soak (their environment names its plug script) still there."""
    return [pid for pid, _, _ in marked_processes(marker, {os.getpid()})]

