#!/usr/bin/python3
"""qxflash-gui as a screen reader sees it: the window's accessibility tree over AT-SPI.

Starts a private X display (Xvfb), runs itself again inside a private D-Bus session (which
starts the AT-SPI bus on demand), starts qxflash-gui against the simulated unit with Qt's
accessibility always on, and walks the tree in the idle, running, paused, failed and done
states: every control has its role and name, the progress bar a name and a value, the log is a
named read-only text, and a change of the status line raises an event. The buttons are pressed
through their AT-SPI actions, as a screen reader's user would.

Usage: atspi_test.py GUI_EXE SIM_DIR
Prints one line per check and closes with "N passed, N failed"; exit status 0 only when nothing
failed.
"""
import os
import subprocess
import sys
import tempfile
import time

GUARD_S = 60.0  # generous: a check that waits longer has failed


def in_session(argv):
    """Runs this script again under Xvfb and a private D-Bus session; returns its status."""
    with tempfile.TemporaryDirectory(prefix="qxflash-atspi.") as work:
        read_end, write_end = os.pipe()
        # -noreset: an X server resets when its last client leaves and then writes its number
        # to the display fd again; with no reader left that write is fatal. On a busy machine
        # the AT-SPI bus launcher can leave before the window connects, and the display is gone.
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end) as numbers:
                number = numbers.readline().strip()
            if not number or xvfb.poll() is not None:
                print("FAIL  Xvfb did not start")
                return 1
            env = dict(os.environ, DISPLAY=":" + number, QXFLASH_ATSPI_INNER="1",
                       XDG_RUNTIME_DIR=work, HOME=work)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            env.pop("AT_SPI_BUS_ADDRESS", None)
            command = os.environ.get("QXFLASH_ATSPI_COMMAND")
            inner = command.split() if command else [sys.executable] + argv
            try:
                # Inside the test's own time-out, so that a hang is reported here.
                return subprocess.call(["dbus-run-session", "--"] + inner, env=env,
                                       timeout=240)
            except subprocess.TimeoutExpired:
                print("FAIL  the session did not end within 240 s")
                return 1
        finally:
            xvfb.terminate()
            xvfb.wait()


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, ok, name, detail=""):
        if ok:
            self.passed += 1
            print("ok    " + name)
        else:
            self.failed += 1
            print("FAIL  " + name + (": " + detail if detail else ""))
        sys.stdout.flush()
        return ok


def main(gui, sim_dir):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    checks = Checks()

    def find_app(name):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name:
                return app
        return None

    def walk(node, out):
        out.append(node)
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, out)
        return out

    def showing(node):
        return node.get_state_set().contains(Atspi.StateType.SHOWING)

    def by_role(nodes, role):
        return [n for n in nodes if n.get_role() == role and showing(n)]

    def wait_until(condition):
        deadline = time.monotonic() + GUARD_S
        while time.monotonic() < deadline:
            try:
                if condition():
                    return True
            except gi.repository.GLib.GError:
                pass  # the window was busy with a step; ask again
            time.sleep(0.05)
        return False

    events = []

    def on_event(event):
        # Only what the event carries: asking its source would wait while a step holds the
        # window's loop.
        data = event.any_data
        value = data if isinstance(data, (str, int, float)) else None
        events.append((event.type, value))

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:property-change:accessible-name", "object:property-change:accessible-value",
                 "object:text-changed", "object:value-changed"):
        listener.register(kind)

    def pump():
        context = gi.repository.GLib.MainContext.default()
        while context.iteration(False):
            pass

    def run(settings, states):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   LD_LIBRARY_PATH=sim_dir, QT_ACCESSIBILITY="1")
        env.update(settings)
        process = subprocess.Popen([gui], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            app = None
            # A window that could not start says so at once rather than after the guard.
            on_bus = wait_until(lambda: find_app("qxflash-gui") is not None or
                                process.poll() is not None)
            if not checks.expect(on_bus and process.poll() is None,
                                 "atspi: the window's application is on the bus",
                                 "" if process.poll() is None else
                                 "it ended with status %d" % process.poll()):
                return
            app = find_app("qxflash-gui")
            tree = lambda: walk(app, [])

            def button(name):
                for b in by_role(tree(), Atspi.Role.PUSH_BUTTON):
                    if b.get_name() == name:
                        return b
                return None

            def sensitive(name):
                b = button(name)
                return b is not None and b.get_state_set().contains(Atspi.StateType.SENSITIVE)

            def press(name):
                b = button(name)
                action = b.get_action_iface() if b is not None else None
                if action is None:
                    return False
                for i in range(action.get_n_actions()):
                    if action.get_action_name(i) in ("Press", "press", "click"):
                        return action.do_action(i)
                return action.do_action(0)

            def status():
                nodes = tree()
                for n in by_role(nodes, Atspi.Role.LABEL):
                    if n.get_description() == "How the run stands":
                        return n
                return None

            def inspect(state):
                nodes = tree()
                prefix = "atspi, " + state + ": "
                windows = [app.get_child_at_index(i) for i in range(app.get_child_count())]
                windows = [(w.get_role(), w.get_name()) for w in windows if w is not None]
                checks.expect(windows == [(Atspi.Role.DIALOG, "Voro QX Flash")],
                              prefix + "the window is a dialog named by its caption",
                              str(windows))
                names = sorted(b.get_name() for b in by_role(nodes, Atspi.Role.PUSH_BUTTON))
                checks.expect(names == ["Close", "Continue", "Start"],
                              prefix + "three named push buttons", str(names))
                texts = [n for n in nodes if n.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)
                         and showing(n)]
                logs = [t for t in texts if t.get_name() == "Log"]
                if checks.expect(len(logs) == 1, prefix + "the log is a text named Log",
                                 str([(t.get_role_name(), t.get_name()) for t in texts])):
                    states = logs[0].get_state_set()
                    checks.expect(states.contains(Atspi.StateType.READ_ONLY) or
                                  not states.contains(Atspi.StateType.EDITABLE),
                                  prefix + "the log is read-only")
                    checks.expect(states.contains(Atspi.StateType.MULTI_LINE),
                                  prefix + "the log is multi-line")
                labels = [n.get_name() for n in by_role(nodes, Atspi.Role.LABEL)]
                for text in ("Orvo MADI-QX Flash Programmer", "Version v1.20", "13 March 2007"):
                    checks.expect(text in labels, prefix + "the label '" + text + "'",
                                  str(labels))
                bars = by_role(nodes, Atspi.Role.PROGRESS_BAR)
                if state == "paused":
                    if checks.expect(len(bars) == 1, prefix + "a progress bar is shown"):
                        bar = bars[0]
                        checks.expect(bar.get_name() == "Progress of the run",
                                      prefix + "the progress bar is named", bar.get_name())
                        current = Atspi.Value.get_current_value(bar)
                        checks.expect(0 < current < 100 and
                                      Atspi.Value.get_maximum_value(bar) == 100,
                                      prefix + "the progress bar has a value of 0 to 100",
                                      str(current))
                else:
                    checks.expect(not bars, prefix + "no progress bar outside a run")
                # Whatever shows: a role and a name where it can be read or pressed.
                unnamed = [n.get_role_name() for n in nodes if showing(n) and
                           n.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.COMBO_BOX,
                                            Atspi.Role.PROGRESS_BAR, Atspi.Role.TEXT) and
                           not n.get_name()]
                checks.expect(not unnamed, prefix + "every control is named", str(unnamed))
                line = status()
                return line.get_name() if line is not None else None

            if not checks.expect(wait_until(lambda: sensitive("Start")),
                                 "atspi: Start can be pressed"):
                return
            checks.expect(inspect("idle") == "", "atspi, idle: the status line is empty")
            for state in states:
                events.clear()
                before = status().get_name()
                if state == "paused":
                    press("Start")
                    ok = wait_until(lambda: sensitive("Continue"))
                else:
                    # The run goes on inside steps that hold the window's loop: while it runs,
                    # a screen reader hears the events but gets no answers.
                    press("Continue")
                    ok = wait_until(lambda: sensitive("Start") and not sensitive("Continue"))
                if not checks.expect(ok, "atspi: the run reaches " + state):
                    return
                if state != "paused":
                    pump()
                    heard = [value for kind, value in events
                             if kind.startswith("object:property-change:accessible-name")]
                    checks.expect(len(heard) >= 3,
                                  "atspi, running: the status line's changes are heard",
                                  str(sorted(set(kind for kind, _ in events))))
                    values = [kind for kind, _ in events if "value" in kind]
                    checks.expect(bool(values), "atspi, running: the progress bar's value is heard",
                                  str(sorted(set(kind for kind, _ in events))))
                shown = inspect(state)
                expected = {"paused": "Waiting for Continue", "failed": "Failed",
                            "done": "Done"}[state]
                checks.expect(shown is not None and shown.startswith(expected),
                              "atspi, " + state + ": the status line reads " + expected,
                              str(shown))
                if shown != before:
                    pump()
                    checks.expect(wait_until(lambda: pump() or any(
                        kind.startswith("object:property-change:accessible-name") or
                        kind.startswith("object:text-changed") for kind, _ in events)),
                        "atspi, " + state + ": the status line's change raised an event",
                        str(events[:5]))
            press("Close")
            checks.expect(process.wait(timeout=GUARD_S) == 0, "atspi: Close ends the program")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    run({"QXSIM_FLASH": "old"}, ["paused", "done"])
    run({"QXSIM_FLASH": "old", "QXSIM_FAULTS": "nack@300"}, ["paused", "failed"])
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: atspi_test.py GUI_EXE SIM_DIR", file=sys.stderr)
        sys.exit(64)
    if os.environ.get("QXFLASH_ATSPI_INNER") != "1":
        sys.exit(in_session(sys.argv))
    sys.exit(main(sys.argv[1], sys.argv[2]))
