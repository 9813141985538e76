"""The soak's plug script: which devices are plugged in and pulled out when, seeded and
repeatable, what each plug-in implies for its record, and when the simulator's timeline says each
event happened. scripts/soak runs the station against it and checks the records."""
import os

FAULT_KINDS = ["nack", "badcode", "badsof", "badeof", "short", "noreply", "oversize", "readshort",
               "readlong", "writefail", "readfail", "vanish"]
READ_ONLY_KINDS = {"readshort", "readlong"}
# Requests 2..6 are reads whatever the flash holds; a run that ends on the closing line makes at
# least 682 requests (a verification of an up-to-date unit), an update of an old unit 1348.
FIRST_READS = (2, 6)
SHORTEST_RUN = 682
UNPLUG_BEFORE = 600


class PlugIn:
    """One plug-in of one device in the script, and what it implies."""

    def __init__(self, serial, index, kind, plug_event, unplug_event, request=None):
        self.serial, self.index, self.kind = serial, index, kind
        self.plug_event, self.unplug_event, self.request = plug_event, unplug_event, request
        self.records = []
        self.opened = False


def make_script(rng, units, foreign, seconds, faults, stay, slow):
    """The plug script's lines and the plug-ins, per device, in the order of their events. Times
    count from the device's previous event (+), so that a replug never comes sooner than 1 s
    after an unplug, however late a request-triggered unplug happens: the station's poll must
    see the device gone. A device's last unplug is at `seconds` (or after its previous event)."""
    lines, plugins = [], []
    for serial, is_foreign in [(s, False) for s in units] + [(s, True) for s in foreign]:
        t = rng.uniform(2.0, 5.0)  # after the start sample
        lines.append(f"{t:.3f} plug {serial}")
        index = 0
        while True:
            index += 1
            plug = len(lines) - 1
            kinds = ["stay", "bounce"] if is_foreign else ["stay", "unplug", "bounce"]
            kind = rng.choices(kinds, weights=[5, 1] if is_foreign else [5, 3, 1])[0]
            fault_at = faults.get(serial, (None, None))[1]
            if kind == "unplug" and fault_at is not None and fault_at <= 2:
                kind = "stay"
            last = t + 2 * stay + 6.0 > seconds
            if last:
                kind = "stay"
            request = None
            if kind == "unplug":
                limit = UNPLUG_BEFORE if fault_at is None else min(UNPLUG_BEFORE, fault_at - 1)
                request = rng.randint(1, limit)
                lines.append(f"@{request} unplug {serial}")
                t += 2.0 * slow  # about when a busy station has opened it and reached the request
            elif kind == "bounce":
                bounce = rng.uniform(0.02, 0.2)
                lines.append(f"+{bounce:.3f} unplug {serial}")
                t += bounce
            elif last:
                lines.append(f"{seconds:.3f} unplug {serial}")
                t = max(t, seconds)
            else:
                lines.append(f"+{stay:.3f} unplug {serial}")
                t += stay
            plugins.append(PlugIn(serial, index, "foreign" if is_foreign else kind, plug,
                                  len(lines) - 1, request))
            if last:
                break
            gap = rng.uniform(1.0, 3.0) * slow
            lines.append(f"+{gap:.3f} plug {serial}")
            t += gap
    return lines, plugins


def event_times(lines, journal):
    """The time (ms since the origin) of every event that has happened, as the simulator's
    timeline has it: absolute times never before the previous event of the serial, + times after
    it, @N unplugs when the journal says they happened."""
    triggered = {}
    if os.path.exists(journal):
        with open(journal, encoding="ascii") as f:
            for line in f:
                words = line.split()
                if len(words) == 2 and words[0].isdigit():
                    triggered.setdefault(int(words[0]), int(words[1]))
    times, previous, blocked = {}, {}, set()
    for i, line in enumerate(lines):
        when, _, serial = line.split()
        if serial in blocked:
            continue
        before = previous.get(serial, 0)
        if when.startswith("@"):
            if i not in triggered:
                blocked.add(serial)
                continue
            at = triggered[i]
        elif when.startswith("+"):
            at = before + round(float(when[1:]) * 1000)
        else:
            at = round(float(when) * 1000)
        at = max(at, before)
        times[i] = at
        previous[serial] = at
    return times


def read_opens(journal):
    opens = []
    if os.path.exists(journal):
        with open(journal, encoding="ascii") as f:
            for line in f:
                words = line.split()
                if len(words) == 4 and words[0] == "open":
                    opens.append((words[1], int(words[2]), int(words[3])))
    return opens
