#!/usr/bin/env python3
"""The program itself under X, as the streamer's desktop sees it: the wait for the process it replaces,
one instance, the window closed into the tray and brought back where it was, the tray icon's Activate
and its menu over D-Bus, and the end on the system's request.

Usage: program_test.py <zav-tiller> <zt_x_peer> [unittest arguments]
Runs inside a session bus of its own (dbus-run-session) on the test script's X server.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = PEER = ""
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testing", "lsan.supp")


class Program:
    """One start of the program in a home of its own (the runtime folder is shared by the starts of
    one test, as a session's is)."""

    def __init__(self, home, *args):
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "LANG": "C", "LANGUAGE": "", "LC_ALL": "",
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "LSAN_OPTIONS": "suppressions=" + LSAN_SUPPRESSIONS,
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # No global hotkeys: the X server is shared with the other X tests, and a grab of ours would
        # take their combinations away.
        config = os.path.join(env["XDG_CONFIG_HOME"], "zav-tiller", "config.json")
        if not os.path.exists(config):
            os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
            with open(config, "w") as f:
                f.write('{"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""}}')
        self._output = None
        self.process = subprocess.Popen([PROGRAM, *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)

    @property
    def pid(self):
        return self.process.pid

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def output(self):
        """What it printed, once it has ended."""
        if self.process.poll() is None:
            return ""
        if self._output is None:
            self._output = self.process.communicate()[0]
        return self._output

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output()


def peer(*args, timeout=30):
    done = subprocess.run([PEER, *map(str, args)], capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout.strip()


def shown_window(pid, timeout_ms=20000):
    code, out = peer("window", pid, timeout_ms)
    return out if code == 0 else None


def geometry(window):
    code, out = peer("geometry", window)
    return tuple(int(v) for v in out.split()) if code == 0 else None


def gdbus(pid, path, method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", f"org.kde.StatusNotifierItem-{pid}-1",
                           "--object-path", path, "--method", method, *args],
                          capture_output=True, text=True, timeout=10)


def menu_ids(pid):
    """The tray menu's entries as the host reads them: label -> dbusmenu id."""
    layout = gdbus(pid, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []").stdout
    return {label: int(i) for i, label in re.findall(r"<\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}


def until(check, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    return None


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zt-program-")
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args):
        p = Program(self.home, *args)
        self.programs.append(p)
        return p

    def close_into_tray(self, first, window):
        peer("close", window)
        self.assertEqual(peer("gone", first.pid, 20000)[0], 0, "the window stays after its close")
        time.sleep(0.3)
        self.assertIsNone(first.process.poll(), "the program ended instead of going into the tray")

    def test_a_second_start_hands_over_and_the_window_comes_back_where_it_was(self):
        first = self.start()
        window = shown_window(first.pid)
        self.assertIsNotNone(window, first.output())
        subprocess.run(["xdotool", "windowmove", window, "210", "140"], check=True)
        placed = until(lambda: (g := geometry(window)) and g[:2] != (0, 0) and g)
        self.assertIsNotNone(placed)

        self.close_into_tray(first, window)
        self.assertEqual(gdbus(first.pid, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                               "org.kde.StatusNotifierItem", "Id").returncode, 0, "the tray icon went too")

        second = self.start("--something", "else")
        self.assertEqual(second.wait(timeout=20), 0, second.output())
        again = shown_window(first.pid)
        self.assertIsNotNone(again, "the running program did not show its window")
        self.assertTrue(until(lambda: geometry(again) == placed),
                        f"{geometry(again)} is not where the window was, {placed}")

    def test_the_tray_activate_shows_the_window_and_its_quit_ends_the_program(self):
        first = self.start()
        window = shown_window(first.pid)
        self.assertIsNotNone(window, first.output())
        self.close_into_tray(first, window)

        activate = gdbus(first.pid, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
        self.assertEqual(activate.returncode, 0, activate.stderr)
        self.assertIsNotNone(shown_window(first.pid), "Activate did not show the window")

        entries = until(lambda: (m := menu_ids(first.pid)) and "Quit" in m and m)
        self.assertIsNotNone(entries, "no tray menu on the bus")
        self.assertEqual(set(entries), {"Open", "Donations press keys", "Chat voice", "Stop everything", "Quit"})
        clicked = gdbus(first.pid, "/MenuBar", "com.canonical.dbusmenu.Event", str(entries["Quit"]), "clicked",
                        "<int32 0>", "uint32 0")
        self.assertEqual(clicked.returncode, 0, clicked.stderr)
        self.assertEqual(first.wait(timeout=20), 0, first.output())

    def test_after_waits_for_the_process_it_names(self):
        old = subprocess.Popen(["sleep", "60"])
        try:
            first = self.start("--after", str(old.pid))
            self.assertIsNone(shown_window(first.pid, 1500), "it started while the old process ran")
            old.kill()
            old.wait()
            self.assertIsNotNone(shown_window(first.pid), first.output())
        finally:
            old.kill()
            old.wait()

    def test_the_systems_request_to_end_ends_it_with_code_zero(self):
        first = self.start()
        self.assertIsNotNone(shown_window(first.pid), first.output())
        first.process.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(timeout=20), 0, first.output())


if __name__ == "__main__":
    PROGRAM, PEER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
