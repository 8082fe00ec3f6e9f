#!/usr/bin/env python3
"""The program itself under X, as the streamer's desktop sees it: the wait for the process it replaces,
one instance, the window closed into the tray and brought back where it was, the tray icon's Activate
and its menu over D-Bus, the end on the system's request, and the frame page in each theme.

Usage: program_test.py <zav-tiller> <zt_x_peer> [unittest arguments]
Runs inside a session bus of its own (dbus-run-session) on the test script's X server. The frame's
screenshots go to $ZT_SCREENS_DIR (<theme>.png, bar-<lang>-<theme>.png at 900×620, tray-icon.png), or
to zt-screens in the temporary folder.
"""
import base64
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
import zlib

PROGRAM = PEER = ""
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testing", "lsan.supp")
# How long a wait for the program may take before it counts as failed: a sanitizer build on a machine
# busy with other builds can take many times its usual second to show its window.
PATIENCE = 90.0
# As the shared settings name them; the first is the look of a fresh start.
THEMES = ("studio", "silence", "night", "fog", "amber")


class Program:
    """One start of the program in a home of its own (the runtime folder is shared by the starts of
    one test, as a session's is)."""

    def __init__(self, home, *args, environment=None):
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
        env.update(environment or {})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # Ports of its own: the games' port and the page server's range are those of a copy the
        # streamer (or another test) runs on this machine. A test's own endpoints file keeps what it
        # names and gets the ports it leaves out.
        endpoints = {}
        if env.get("ZT_TEST_ENDPOINTS"):
            with open(env["ZT_TEST_ENDPOINTS"]) as f:
                endpoints = json.load(f)
        endpoints.setdefault("gsi_port", free_port())
        endpoints.setdefault("page_port", free_port())
        self.page_port = endpoints["page_port"]
        fd, own = tempfile.mkstemp(prefix="endpoints-", suffix=".json", dir=home)
        with os.fdopen(fd, "w") as f:
            json.dump(endpoints, f)
        env["ZT_TEST_ENDPOINTS"] = own
        # No global hotkeys: the X server is shared with the other X tests, and a grab of ours would
        # take their combinations away.
        config = os.path.join(env["XDG_CONFIG_HOME"], "zav-tiller", "config.json")
        if not os.path.exists(config):
            os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
            with open(config, "w") as f:
                # Nor a tour over the page: its layer would take the clicks the tests make.
                f.write('{"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},'
                        ' "tutor": {"done": {}, "off": true}}')
        self.process = subprocess.Popen([PROGRAM, *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        # Read while it runs: a test waits for lines it prints, and a full pipe would stop it.
        self._lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self._lines.append(line)

    @property
    def pid(self):
        return self.process.pid

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def printed(self, line):
        return any(seen.rstrip("\n") == line for seen in list(self._lines))

    def output(self):
        """What it printed so far; all of it once it has ended."""
        if self.process.poll() is not None:
            self._reader.join(timeout=10)
        return "".join(self._lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output()


def peer(*args, timeout=PATIENCE + 30):
    done = subprocess.run([PEER, *map(str, args)], capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout.strip()


def shown_window(pid, timeout_ms=int(PATIENCE * 1000)):
    code, out = peer("window", pid, timeout_ms)
    if code != 0 and timeout_ms >= PATIENCE * 1000:
        print_stacks(pid)
    return out if code == 0 else None


def print_stacks(pid):
    """Where each thread of a program that never showed its window stands, on stderr."""
    if not shutil.which("gdb"):
        return
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "--batch", "-ex", "thread apply all bt 25"],
                              capture_output=True, text=True, timeout=120)
        sys.stderr.write(f"--- the threads of {pid} ---\n{done.stdout}\n")
    except (OSError, subprocess.TimeoutExpired):
        pass


def geometry(window):
    code, out = peer("geometry", window)
    return tuple(int(v) for v in out.split()) if code == 0 else None


def gdbus(pid, path, method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", f"org.kde.StatusNotifierItem-{pid}-1",
                           "--object-path", path, "--method", method, *args],
                          capture_output=True, text=True, timeout=30)


def menu_ids(pid):
    """The tray menu's entries as the host reads them: label -> dbusmenu id."""
    layout = gdbus(pid, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []").stdout
    return {label: int(i) for i, label in re.findall(r"<\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}


def screenshot(window):
    """What the window shows: (width, height, RGB bytes), or None while it is not shown."""
    done = subprocess.run([PEER, "screenshot", window], capture_output=True, timeout=30)
    if done.returncode != 0:
        return None
    _, size, _, pixels = done.stdout.split(b"\n", 3)  # P6, width and height, 255
    width, height = map(int, size.split())
    return width, height, pixels


def write_png(path, shot):
    width, height, pixels = shot
    row = width * 3
    raw = b"".join(b"\0" + pixels[y * row:(y + 1) * row] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def changed_share(a, b):
    """The share of sampled bytes that differ between two shots (1.0 when their sizes differ)."""
    if a[:2] != b[:2]:
        return 1.0
    step = 101  # prime, so the samples walk over every channel and column
    first, second = a[2][::step], b[2][::step]
    return sum(x != y for x, y in zip(first, second)) / max(1, len(first))


def settled_shot(window, unlike=None, timeout=PATIENCE):
    """A shot of the window once it has stopped changing, apart from the sparks that always drift
    (and, given `unlike`, once most of it differs from that shot). None when that never came."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        time.sleep(0.25)
        shot = screenshot(window)
        if shot is None:
            last = None
            continue
        if (last is not None and changed_share(last, shot) < 0.1
                and (unlike is None or changed_share(unlike, shot) > 0.3)):
            return shot
        last = shot
    return None


def write_shared_settings(maker_dir, theme, lang="en"):
    """The maker's shared file as another of its programs leaves it: both questions answered."""
    os.makedirs(maker_dir, exist_ok=True)
    path = os.path.join(maker_dir, "settings.json")
    with open(path + ".test.tmp", "w") as f:
        json.dump({"asked": True, "lang": lang, "theme": theme, "theme_asked": True,
                   "updated": int(time.time() * 1000)}, f, indent=2, sort_keys=True)
    os.replace(path + ".test.tmp", path)


def crop(shot, height):
    width, _, pixels = shot
    return width, height, pixels[:width * 3 * height]


def make_certificates(work):
    """A root made here by openssl and a certificate for 127.0.0.1 it signed: (root, cert, key) files."""
    def run(*args):
        subprocess.run(args, check=True, capture_output=True, cwd=work, timeout=60)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=zt test root")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return tuple(os.path.join(work, name) for name in ("ca.pem", "server.pem", "server.key"))


class FakeMakerService:
    """The maker's web service over TLS, as far as the intent picker speaks to it: every POST /intent
    is kept, and answered that no action is meant."""

    def __init__(self, cert, key):
        import http.server
        import ssl
        self.bodies = []
        bodies = self.bodies

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path == "/intent":
                    bodies.append(body.decode("utf-8", "replace"))
                    reply, status = b'{"action":"none","confidence":0.1}', 200
                else:
                    reply, status = b'{"error":"not here"}', 404
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def do_GET(self):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TestWatcher:
    """A StatusNotifierWatcher as a desktop panel runs it, on the test's session bus: it takes the
    items that register and reads their properties as a host would."""

    XML = ("<node><interface name='org.kde.StatusNotifierWatcher'>"
           "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
           "</interface></node>")

    def __init__(self):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.items = []
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.ready.wait(10)

    def _run(self):
        Gio, GLib = self.Gio, self.GLib
        self.context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        node = Gio.DBusNodeInfo.new_for_xml(self.XML)

        def on_call(connection, sender, path, interface, method, params, invocation):
            self.items.append(params.unpack()[0] or sender)
            invocation.return_value(None)

        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, None, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: self.ready.set(), None)
        self.loop.run()

    def icon_pixmaps(self, service):
        reply = self.bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                   self.GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconPixmap")),
                                   None, self.Gio.DBusCallFlags.NONE, 5000, None)
        return [(w, h, bytes(data)) for w, h, data in reply.unpack()[0]]

    def stop(self):
        self.loop.quit()
        self.thread.join(5)


def sound_libraries(pid):
    """The sound libraries (SDL, FFmpeg, the program's sound module) the process has mapped."""
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps
                if re.search(r"/lib(SDL2|avcodec|avformat|swresample|zav-tiller-audio)[-.]", line)}


def until(check, timeout=PATIENCE):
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

    def start(self, *args, environment=None):
        p = Program(self.home, *args, environment=environment)
        self.programs.append(p)
        return p

    def close_into_tray(self, first, window):
        peer("close", window)
        self.assertEqual(peer("gone", first.pid, int(PATIENCE * 1000))[0], 0, "the window stays after its close")
        time.sleep(0.3)
        self.assertIsNone(first.process.poll(), "the program ended instead of going into the tray")

    def test_a_second_start_hands_over_and_the_window_comes_back_where_it_was(self):
        first = self.start()
        window = shown_window(first.pid)
        self.assertIsNotNone(window, first.output())
        # Where the move lands depends on the window manager's frame, so it is known only once the
        # window has left where it was shown and stays put: two reads in a row, both off its first place.
        shown = until(lambda: geometry(window))
        self.assertIsNotNone(shown)
        subprocess.run(["xdotool", "windowmove", window, "210", "140"], check=True)
        seen = []
        placed = until(lambda: (g := geometry(window)) and g[:2] != shown[:2] and seen.append(g) is None
                       and len(seen) > 1 and seen[-2] == g and g)
        self.assertIsNotNone(placed, f"the window never moved from {shown}: {seen[-3:]}")

        self.close_into_tray(first, window)
        self.assertEqual(gdbus(first.pid, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                               "org.kde.StatusNotifierItem", "Id").returncode, 0, "the tray icon went too")

        second = self.start("--something", "else")
        self.assertEqual(second.wait(timeout=PATIENCE), 0, second.output())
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
        self.assertEqual(first.wait(timeout=PATIENCE), 0, first.output())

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
        self.assertEqual(first.wait(timeout=PATIENCE), 0, first.output())

    def test_the_end_while_another_program_holds_the_keyring_lock(self):
        # The start task waits on the keyring's lock while the program is asked to end: it reports
        # its failure to the feed after the loop has ended, and the program still ends cleanly.
        maker_dir = os.path.join(self.home, "data", "ZAV")
        os.makedirs(maker_dir, exist_ok=True)
        with open(os.path.join(maker_dir, "keyring.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            first = self.start()
            self.assertIsNotNone(shown_window(first.pid), first.output())
            first.process.send_signal(signal.SIGTERM)
            self.assertEqual(first.wait(timeout=PATIENCE), 0, first.output())
        self.assertNotIn("Sanitizer", first.output())

    def test_the_frame_asks_for_its_state_and_shows_each_theme_of_the_shared_file(self):
        maker_dir = os.path.join(self.home, "data", "ZAV")
        write_shared_settings(maker_dir, THEMES[0])
        first = self.start(environment={"ZT_TRACE_COMMANDS": "1"})
        window = shown_window(first.pid)
        self.assertIsNotNone(window, first.output())
        self.assertTrue(until(lambda: first.printed("command get_state")), first.output())

        screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
        os.makedirs(screens, exist_ok=True)
        previous = None
        for theme in THEMES:
            with self.subTest(theme=theme):
                if previous is not None:
                    write_shared_settings(maker_dir, theme)
                shot = settled_shot(window, unlike=previous)
                self.assertIsNotNone(shot, f"the window did not change to {theme}, or never came to rest")
                write_png(os.path.join(screens, f"{theme}.png"), shot)
                previous = shot

        # The title bar at the smallest size the window allows, in each language and theme (the page
        # tests measure that nothing in it overlaps and that the tabs sit in it; these are to look
        # at). Silence and fog keep their tabs in a rail on the left: theirs is the whole window.
        subprocess.run(["xdotool", "windowsize", window, "900", "620"], check=True)
        self.assertTrue(until(lambda: (g := geometry(window)) and g[2:4] == (900, 620)),
                        f"the window is {geometry(window)}, not 900×620")
        bar = None
        for lang in ("ru", "uk", "en"):
            for theme in THEMES:
                with self.subTest(lang=lang, theme=theme):
                    write_shared_settings(maker_dir, theme, lang)
                    shot = settled_shot(window, unlike=bar)
                    self.assertIsNotNone(shot, f"{lang} {theme} never came to rest")
                    self.assertEqual(shot[:2], (900, 620))
                    bar = shot if theme in ("silence", "fog") else crop(shot, 80)
                    write_png(os.path.join(screens, f"bar-{lang}-{theme}.png"), bar)
                    bar = shot
        self.assertIsNone(first.process.poll(), first.output())

    def test_the_sound_module_beside_the_program_is_loaded_at_the_first_sound(self):
        """Nothing of the sound libraries is loaded while nothing sounds; the Voice tab lists the sound
        outputs, which loads the module from the program's own folder."""
        write_shared_settings(os.path.join(self.home, "data", "ZAV"), "studio")
        program = self.start(environment={"ZT_TRACE_COMMANDS": "1"})
        window = shown_window(program.pid)
        self.assertIsNotNone(window, program.output())
        self.assertTrue(until(lambda: program.printed("command get_state")), program.output())
        self.assertIsNotNone(settled_shot(window))
        self.assertEqual(sound_libraries(program.pid), set())

        x, y, _, _ = geometry(window)

        def voice_tab():
            subprocess.run(["xdotool", "mousemove", str(x + 455), str(y + 29), "click", "1"], check=True)
            return until(lambda: program.printed("command tts_info"), 15)

        self.assertTrue(any(voice_tab() for _ in range(4)), program.output())
        module = os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), "libzav-tiller-audio.so")
        self.assertTrue(until(lambda: module in sound_libraries(program.pid)),
                        f"{sound_libraries(program.pid)}\n{program.output()}")
        self.assertIsNone(program.process.poll(), program.output())

    def test_an_announced_update_downloads_the_signed_installer_which_starts_and_the_program_ends(self):
        """Debian's nginx over TLS (a CA made here by openssl) serves the manifest, the history and an
        installer signed by Debian's minisign. A release whose signature does not match ends in the
        strip's error; a good one is announced, downloads slowly enough to be seen, the installer
        starts with the agreed arguments and the program exits 0. The strip is kept in each state."""
        work = os.path.join(self.home, "update")
        www = os.path.join(work, "www")
        os.makedirs(os.path.join(www, "stream"))
        screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
        os.makedirs(screens, exist_ok=True)

        def run(*args):
            subprocess.run(args, check=True, capture_output=True, cwd=work, timeout=60)

        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=zt test root")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
        with open(os.path.join(work, "san.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
        argv_file = os.path.join(work, "argv.txt")
        installer = os.path.join(www, "installer.sh")
        # Padded, so that the rate-limited download lasts a few seconds.
        with open(installer, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {argv_file}\nexit 0\n# {'x' * 200000}\n")
        run("minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec")
        run("minisign", "-S", "-s", "key.sec", "-m", installer, "-x", "installer.minisig", "-t", "version:0.7.3")
        run("minisign", "-S", "-s", "key.sec", "-m", installer, "-x", "other.minisig", "-t", "version:0.7.4")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        base = f"https://127.0.0.1:{port}"

        def publish(signature_file):
            with open(os.path.join(work, signature_file), "rb") as f:
                signature = base64.b64encode(f.read()).decode()
            with open(os.path.join(www, "stream", "latest.json"), "w") as f:
                json.dump({"version": "0.7.3", "notes": "- The overlay\n- Updates",
                           "platforms": {"linux-x86_64": {"url": base + "/slow/installer.sh",
                                                          "signature": signature}}}, f)

        with open(os.path.join(www, "stream", "history.json"), "w") as f:
            json.dump([{"version": "0.7.3", "date": "2025-04-01", "summary": "Overlay", "changes": ["media"]}], f)
        log = os.path.join(work, "access.log")
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(("user root;\n" if os.geteuid() == 0 else "") +
                    f"worker_processes 1;\ndaemon off;\nerror_log {work}/error.log;\npid {work}/nginx.pid;\n"
                    "events { worker_connections 64; }\n"
                    f"http {{\n access_log {log};\n client_body_temp_path {work}/t1; proxy_temp_path {work}/t2;\n"
                    f" fastcgi_temp_path {work}/t3; uwsgi_temp_path {work}/t4; scgi_temp_path {work}/t5;\n"
                    " types { application/json json; }\n default_type application/octet-stream;\n"
                    f" server {{ listen 127.0.0.1:{port} ssl; ssl_certificate {work}/server.pem;\n"
                    f"  ssl_certificate_key {work}/server.key; root {www};\n"
                    f"  location /slow/ {{ alias {www}/; limit_rate 64k; }} }}\n}}\n")
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", work, "-c", os.path.join(work, "nginx.conf")])
        try:
            endpoints = os.path.join(work, "endpoints.json")
            with open(os.path.join(work, "key.pub")) as f:
                public_key = f.read()
            with open(endpoints, "w") as f:
                json.dump({"update_url": base + "/stream/latest.json", "update_public_key": public_key,
                           "ca_file": os.path.join(work, "ca.pem"), "maker_web_host": f"127.0.0.1:{port}"}, f)
            # Both questions of the shared file answered, so the page goes on to its state at once.
            write_shared_settings(os.path.join(self.home, "data", "ZAV"), THEMES[0])

            def announced():
                program = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints, "ZT_TRACE_COMMANDS": "1"})
                window = shown_window(program.pid)
                self.assertIsNotNone(window, program.output())
                self.assertTrue(until(lambda: program.printed("command update_state")), program.output())
                # The task's first look comes 8 s after the start.
                self.assertTrue(until(lambda: os.path.exists(log) and "/stream/latest.json" in open(log).read(), 60),
                                program.output())
                shot = settled_shot(window)
                self.assertIsNotNone(shot)
                write_png(os.path.join(screens, "update-available.png"), shot)
                return program, window

            def click_update(program, window):
                # "Update" is the strip's last button, at its right end just under the title bar. A
                # click that reaches the page while it is still laying out is lost: click again until
                # the page asks for the install (a second install while one runs is ignored).
                x, y, width, _ = geometry(window)
                for _ in range(4):
                    subprocess.run(["xdotool", "mousemove", str(x + width - 40), str(y + 72)], check=True)
                    time.sleep(0.3)
                    subprocess.run(["xdotool", "click", "1"], check=True)
                    if until(lambda: program.printed("command update_install"), 15):
                        return True
                return False

            # A signature for another version: the download ends in the strip's error.
            publish("other.minisig")
            first, window = announced()
            self.assertTrue(click_update(first, window), first.output())
            # nginx logs the download once it has sent it all (200 KB at 64 KB/s).
            self.assertTrue(until(lambda: "/slow/installer.sh" in open(log).read()), first.output())
            shot = settled_shot(window)
            self.assertIsNotNone(shot)
            write_png(os.path.join(screens, "update-error.png"), shot)
            self.assertIsNone(first.process.poll(), first.output())
            self.assertFalse(os.path.exists(argv_file))
            first.stop()

            # The right signature: downloading, then the installer starts and the program ends.
            publish("installer.minisig")
            with open(log, "w"):
                pass
            second, window = announced()
            self.assertTrue(click_update(second, window), second.output())
            time.sleep(1)  # into the three seconds the download takes
            shot = screenshot(window)
            if shot is not None:
                write_png(os.path.join(screens, "update-downloading.png"), shot)
            self.assertTrue(until(lambda: os.path.exists(argv_file) and open(argv_file).read().endswith("\n")),
                            second.output())
            time.sleep(0.2)
            with open(argv_file) as f:
                argv = f.read().splitlines()
            self.assertEqual(argv[:2], ["--passive", "--after"])
            self.assertEqual(argv[2], str(second.pid))
            self.assertEqual(argv[3], "--")
            self.assertTrue(argv[4].endswith("zav-tiller"), argv)
            self.assertEqual(second.wait(PATIENCE), 0, second.output())
        finally:
            nginx.terminate()
            nginx.wait(timeout=30)

    # ---- Tours, on a fresh config -----------------------------------------------------------------

    def fresh_tour_start(self, theme):
        """A first start: no tour progress in the settings, a Dota 2 layout with its catalogue on disk
        (so the Layout tab draws its keyboard), both questions of the shared file answered."""
        config = os.path.join(self.home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        with open(config, "w") as f:
            json.dump({"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},
                       "game": "dota2", "game_exe": "dota2.exe"}, f)
        games = os.path.join(self.home, "data", "zav-tiller", "games")
        os.makedirs(games, exist_ok=True)
        with open(os.path.join(games, "list.json"), "w") as f:
            json.dump([{"id": "dota2", "name": "Dota 2", "exe": ["dota2.exe"], "version": 1}], f)
        with open(os.path.join(games, "dota2.json"), "w") as f:
            json.dump({"actions": [
                {"id": "ability_q", "name_en": "Stun", "danger": "medium", "default_key": "KeyQ"},
                {"id": "ability_r", "name_en": "Ultimate", "danger": "high", "default_key": "KeyR"},
                {"id": "item_blink", "name_en": "Blink", "danger": "high", "default_key": "KeyB", "default_mods": ["alt"]},
                {"id": "item_tango", "name_en": "Tango", "danger": "low"},
            ]}, f)
        write_shared_settings(os.path.join(self.home, "data", "ZAV"), theme)
        program = self.start(environment={"ZT_TRACE_COMMANDS": "1"})
        window = shown_window(program.pid)
        self.assertIsNotNone(window, program.output())
        self.assertTrue(until(lambda: program.printed("command get_state")), program.output())
        # The tour's first card sits in the middle and its layer dims all around it: the title bar,
        # whose texts are bright in every theme, turns dark.
        dimmed = until(lambda: (shot := settled_shot(window, timeout=10)) and self.title_bar_dimmed(shot) and shot)
        self.assertIsNotNone(dimmed, "no tour started on a fresh config")
        subprocess.run(["xdotool", "windowactivate", window], check=False)
        subprocess.run(["xdotool", "windowfocus", window], check=False)
        return program, window, config, dimmed

    @staticmethod
    def title_bar_dimmed(shot):
        width, _, pixels = shot
        return max(pixels[:width * 3 * 40]) < 110

    @staticmethod
    def press(key):
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=30)

    def press_until(self, check, timeout=PATIENCE * 2):
        """Enter, a moment apart, until `check` holds: a press while the card still types completes the
        text, the next moves on; a press while a step is being prepared is not taken."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return True
            self.press("Return")
            time.sleep(0.35)
        return check()

    @staticmethod
    def saved_tutor(config):
        try:
            with open(config) as f:
                return json.load(f).get("tutor")
        except (OSError, ValueError):
            return None  # not yet written, or being replaced

    def test_the_general_tour_runs_to_its_end_on_enter_presses(self):
        program, window, config, first = self.fresh_tour_start(THEMES[0])
        screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
        os.makedirs(screens, exist_ok=True)
        write_png(os.path.join(screens, f"tour-{THEMES[0]}-1-welcome.png"), first)
        # On to the Layout tab, which the tour opens at its keyboard step.
        self.assertTrue(self.press_until(lambda: program.printed("command ai_games")), program.output())
        shot = settled_shot(window)
        self.assertIsNotNone(shot)
        write_png(os.path.join(screens, f"tour-{THEMES[0]}-2-layout.png"), shot)
        # And the voice tab's step.
        self.assertTrue(self.press_until(lambda: program.printed("command tts_info")), program.output())
        shot = settled_shot(window)
        self.assertIsNotNone(shot)
        write_png(os.path.join(screens, f"tour-{THEMES[0]}-3-voice.png"), shot)
        # To the end: the general tour done counts the live tour as done too.
        done = lambda: ((self.saved_tutor(config) or {}).get("done") or {}).get("general") == 4
        self.assertTrue(self.press_until(done), f"{self.saved_tutor(config)}\n{program.output()}")
        tutor = self.saved_tutor(config)
        self.assertEqual(tutor["done"], {"general": 4, "live": 1})
        self.assertIs(tutor["off"], False)
        self.assertIsNone(program.process.poll(), program.output())
        self.assertNotIn("Sanitizer", program.output())

    # One theme per case: each starts the program and waits on it several times, and two in one case
    # outgrew the case's time limit on a loaded machine.
    def tour_and_layout_tab(self, theme):
        screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
        os.makedirs(screens, exist_ok=True)
        program, window, config, first = self.fresh_tour_start(theme)
        write_png(os.path.join(screens, f"tour-{theme}-1-welcome.png"), first)
        self.press("Return")  # the whole text at once
        shot = settled_shot(window)
        self.assertIsNotNone(shot)
        write_png(os.path.join(screens, f"tour-{theme}-2-typed.png"), shot)
        self.assertTrue(self.press_until(lambda: program.printed("command ai_games")), program.output())
        shot = settled_shot(window)
        self.assertIsNotNone(shot)
        write_png(os.path.join(screens, f"tour-{theme}-3-layout.png"), shot)
        # Escape skips the tour where it is: the Layout tab without the layer over it.
        self.press("Escape")
        plain = settled_shot(window, unlike=shot)
        self.assertIsNotNone(plain, "the layer stayed after Escape")
        write_png(os.path.join(screens, f"layout-{theme}.png"), plain)
        self.assertTrue(until(lambda: (self.saved_tutor(config) or {}).get("done") == {"general": 4}),
                        f"{self.saved_tutor(config)}")

    def test_the_tour_and_the_layout_tab_in_the_night_theme(self):
        self.tour_and_layout_tab("night")

    def test_the_tour_and_the_layout_tab_in_the_silence_theme(self):
        self.tour_and_layout_tab("silence")

    def test_a_games_posted_state_goes_with_the_intent_question_of_a_test_donation(self):
        """Dota 2 posts its state to the running program's listener; a test donation typed into the Live
        tab asks the maker's service (a TLS fake here) about its text with that hero and items."""
        work = os.path.join(self.home, "maker")
        os.makedirs(work)
        ca, cert, key = make_certificates(work)
        maker = FakeMakerService(cert, key)
        self.addCleanup(maker.stop)
        gsi_port = free_port()
        endpoints = os.path.join(work, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"maker_service_url": maker.url, "ca_file": ca, "gsi_port": gsi_port}, f)
        config = os.path.join(self.home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        with open(config, "w") as f:
            json.dump({"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},
                       "tutor": {"done": {}, "off": True}, "game": "", "game_exe": "",
                       "ai": {"enabled": True, "game": "dota2", "games": {"dota2": [
                           {"id": "ability_q", "enabled": True, "code": "KeyQ", "mods": [], "manual": False,
                            "min_amount": 100}]}}}, f)
        write_shared_settings(os.path.join(self.home, "data", "ZAV"), "night")
        program = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints, "ZT_TRACE_COMMANDS": "1"})
        window = shown_window(program.pid)
        self.assertIsNotNone(window, program.output())
        self.assertTrue(until(lambda: program.printed("command get_state")), program.output())

        # The game posts with the token its config file carries, once the listener is up.
        token_file = os.path.join(self.home, "data", "zav-tiller", "gsi-token")
        self.assertTrue(until(lambda: os.path.exists(token_file)), program.output())
        with open(token_file) as f:
            token = f.read().strip()
        post = json.dumps({"auth": {"token": token},
                           "hero": {"name": "npc_dota_hero_axe", "health": 600, "alive": True},
                           "items": {"slot0": {"name": "item_blink"}, "slot1": {"name": "empty"},
                                     "neutral0": {"name": "item_trinket"}}}).encode()

        def posted():
            import urllib.request
            request = urllib.request.Request(f"http://127.0.0.1:{gsi_port}/dota2", data=post,
                                             headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(request, timeout=10) as answer:
                    return answer.status == 200
            except OSError:
                return False

        self.assertTrue(until(posted), program.output())

        # The Live tab's test donation: its amount field sits at this place of the window in this
        # theme and size; Tab goes on to the text, Enter sends the form. A click that reaches the page
        # before it can take it is lost: again until the page asks for the test donation.
        self.assertIsNotNone(settled_shot(window))
        x, y, width, height = geometry(window)
        self.assertEqual((width, height), (1180, 780))

        def donate():
            subprocess.run(["xdotool", "mousemove", str(x + 140), str(y + 456), "click", "1"], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "30", "500"], check=True)
            subprocess.run(["xdotool", "key", "Tab"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "30", "press the ult"], check=True)
            subprocess.run(["xdotool", "key", "Return"], check=True)
            return until(lambda: program.printed("command test_amount"), 15)

        self.assertTrue(any(donate() for _ in range(4)), program.output())
        self.assertTrue(until(lambda: maker.bodies), program.output())
        asked = json.loads(maker.bodies[-1])
        self.assertEqual(asked["game"], "dota2")
        self.assertEqual(asked["hero"], "npc_dota_hero_axe")
        self.assertEqual(asked["items"], {"item_1": "item_blink", "neutral_item": "item_trinket"})
        self.assertIn("press the ult", json.dumps(asked))
        self.assertIsNone(program.process.poll(), program.output())

    def start_feed(self):
        """A DonationAlerts-like feed (npm socket.io@2 over TLS, tests/peers/socketio_server.cjs): the
        process, the lines it has said so far, and the endpoints file that points the program at it."""
        work = os.path.join(self.home, "feed")
        os.makedirs(work)
        feed_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers",
                                   "socketio_server.cjs")
        feed = subprocess.Popen(["/usr/bin/node", feed_script, "--tls", work], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        said = []
        threading.Thread(target=lambda: [said.append(line.strip()) for line in feed.stdout], daemon=True).start()

        def stop_feed():
            feed.stdin.close()
            feed.wait(timeout=30)

        self.addCleanup(stop_feed)
        port = until(lambda: next((line.split()[1] for line in said if line.startswith("PORT ")), None))
        self.assertIsNotNone(port, "is socket.io installed (npm ci)?")
        ca = next(line.split(" ", 1)[1] for line in said if line.startswith("CA "))
        endpoints = os.path.join(work, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"donation_alerts_host": "localhost", "donation_alerts_port": int(port), "ca_file": ca,
                       "gsi_port": free_port()}, f)
        return feed, said, endpoints

    def quit_from_tray(self, program):
        entries = until(lambda: (m := menu_ids(program.pid)) and "Quit" in m and m)
        self.assertIsNotNone(entries, "no tray menu on the bus")
        clicked = gdbus(program.pid, "/MenuBar", "com.canonical.dbusmenu.Event", str(entries["Quit"]), "clicked",
                        "<int32 0>", "uint32 0")
        self.assertEqual(clicked.returncode, 0, clicked.stderr)
        self.assertEqual(program.wait(timeout=PATIENCE), 0, program.output())

    def test_the_rewards_follow_the_settings_on_twitch_and_pause_at_the_end(self):
        """The Twitch fake of the tests in a process of its own. The sign-in starts here only: the first
        start moves it into the keyring and creates the action's reward, the tray's Quit pauses it, and
        the second start signs in from the keyring alone and takes the pause back."""
        work = tempfile.mkdtemp(prefix="twitch-", dir=self.home)
        log = os.path.join(work, "rewards.jsonl")
        fake = subprocess.Popen([os.environ["ZT_FAKE_TWITCH"], log, "42", "a1"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        try:
            ready = json.loads(fake.stdout.readline())
            endpoints = os.path.join(work, "endpoints.json")
            with open(endpoints, "w") as f:
                # Chat and EventSub go nowhere: only the rewards are under test.
                json.dump({"twitch_id_url": ready["id_url"], "twitch_helix_url": ready["helix_url"],
                           "ca_file": ready["ca_file"], "twitch_irc_url": "wss://127.0.0.1:9/",
                           "twitch_eventsub_url": "wss://127.0.0.1:9/ws"}, f)
            config = os.path.join(self.home, "config", "zav-tiller", "config.json")
            os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
            with open(config, "w") as f:
                json.dump({"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},
                           "tutor": {"done": {}, "off": True},
                           "twitch_auth": {"access": "a1", "refresh": "r1", "broadcaster_id": "42",
                                           "login": "streamer", "shared": False,
                                           "scopes": ["channel:read:redemptions", "channel:manage:redemptions"]},
                           "music": {"points": {"on": False}},
                           "ai": {"custom": [{"id": "jump", "enabled": True, "code": "Space", "custom_name": "Jump",
                                              "points_on": True,
                                              "reward": {"id": "", "title": "", "cost": 150, "prompt": ""}}]}}, f)

            def requests(method):
                with open(log) as f:
                    return [r for r in map(json.loads, filter(str.strip, f)) if r["method"] == method]

            def saved():
                with open(config) as f:
                    return json.load(f)

            started = time.monotonic()
            first = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints})
            self.assertIsNotNone(shown_window(first.pid), first.output())
            self.assertTrue(until(lambda: os.path.exists(log) and requests("POST")), first.output())
            # The start's requests for a run are folded into one, 1.5 s after the last of them.
            self.assertGreaterEqual(time.monotonic() - started, 1.5)
            written = until(lambda: (c := saved()) and c["ai"]["custom"][0]["reward"]["id"] and c)
            self.assertTrue(written, first.output())
            reward_id = written["ai"]["custom"][0]["reward"]["id"]
            self.assertEqual(written["owned_rewards"], [reward_id])
            post = json.loads(requests("POST")[0]["body"])
            self.assertEqual((post["title"], post["cost"], post["is_paused"]), ("Jump", 150, False))
            # The sign-in now lives in the keyring, sealed; config.json keeps no token.
            self.assertTrue(written["twitch_auth"]["shared"])
            self.assertEqual(written["twitch_auth"]["access"], "")
            with open(os.path.join(self.home, "data", "ZAV", "keyring.json")) as f:
                keyring_text = f.read()
            self.assertTrue(any(name.startswith("twitch:") and name.endswith(":42")
                                for name in json.loads(keyring_text)["entries"]), keyring_text)
            self.assertNotIn('"a1"', keyring_text)

            self.quit_from_tray(first)
            self.assertEqual(len(requests("POST")), 1, first.output())
            pauses = [r for r in requests("PATCH") if f"id={reward_id}" in r["query"]]
            self.assertTrue(pauses and json.loads(pauses[-1]["body"])["is_paused"], first.output())

            # The second start has no token of its own: the keyring's brings the reward back.
            second = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints})
            self.assertIsNotNone(shown_window(second.pid), second.output())
            self.assertTrue(until(lambda: len(requests("PATCH")) > len(pauses) and
                                  not json.loads(requests("PATCH")[-1]["body"])["is_paused"]), second.output())
            self.assertEqual(len(requests("POST")), 1, second.output())
            self.quit_from_tray(second)
            self.assertNotIn("Sanitizer", first.output() + second.output())
        finally:
            fake.stdin.close()
            fake.wait(timeout=30)
            fake.stdout.close()

    def test_the_page_signs_in_to_twitch_with_a_device_code_and_shares_the_sign_in(self):
        """The Connect tab's "Sign in with Twitch" against the Twitch fake in a process of its own,
        which approves the code after two "authorization_pending" answers: the sign-in goes to the
        keyring with the channel's slot, config.json keeps it shared without tokens, and neither the
        tokens nor the device code's secret ever reach the program's output."""
        work = tempfile.mkdtemp(prefix="twitch-", dir=self.home)
        fake = subprocess.Popen([os.environ["ZT_FAKE_TWITCH"], os.path.join(work, "rewards.jsonl"), "42",
                                 "unused", "2"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = json.loads(fake.stdout.readline())
            endpoints = os.path.join(work, "endpoints.json")
            with open(endpoints, "w") as f:
                json.dump({"twitch_id_url": ready["id_url"], "twitch_helix_url": ready["helix_url"],
                           "ca_file": ready["ca_file"], "twitch_irc_url": "wss://127.0.0.1:9/",
                           "twitch_eventsub_url": "wss://127.0.0.1:9/ws"}, f)
            maker_dir = os.path.join(self.home, "data", "ZAV")
            write_shared_settings(maker_dir, THEMES[0])
            config = os.path.join(self.home, "config", "zav-tiller", "config.json")
            program = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints, "ZT_TRACE_COMMANDS": "1"})
            window = shown_window(program.pid)
            self.assertIsNotNone(window, program.output())
            self.assertTrue(until(lambda: program.printed("command get_state")), program.output())
            x, y, _, _ = geometry(window)

            def sign_in():
                subprocess.run(["xdotool", "mousemove", str(x + 640), str(y + 29), "click", "1"], check=True)
                time.sleep(1)
                subprocess.run(["xdotool", "mousemove", str(x + 146), str(y + 443), "click", "1"], check=True)
                return until(lambda: program.printed("command twitch_login"), 15)

            self.assertTrue(any(sign_in() for _ in range(4)), program.output())

            def keyring():
                try:
                    with open(os.path.join(maker_dir, "keyring.json")) as f:
                        return f.read()
                except OSError:
                    return None

            def signed_in():
                text = keyring()
                if not text:
                    return None
                names = json.loads(text).get("entries", {})
                if not any(n.startswith("twitch:") and n.endswith(":42") for n in names):
                    return None
                try:
                    with open(config) as f:
                        auth = json.load(f).get("twitch_auth", {})
                except (OSError, ValueError):
                    return None
                return (names, auth) if auth.get("shared") else None

            found = until(signed_in, PATIENCE)
            self.assertIsNotNone(found, f"{keyring()}\n{program.output()}")
            names, auth = found
            self.assertIn("twitch_slots", names)
            self.assertEqual((auth.get("access"), auth.get("refresh")), ("", ""))
            self.assertEqual((auth.get("broadcaster_id"), auth.get("login")), ("42", "streamer"))
            # Sealed in the keyring; in clear nowhere.
            self.assertNotIn("access-1", keyring())
            with open(config) as f:
                self.assertNotIn("access-1", f.read())
            shot = settled_shot(window)
            self.assertIsNotNone(shot)
            screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
            os.makedirs(screens, exist_ok=True)
            write_png(os.path.join(screens, "twitch-signed-in.png"), shot)
            self.quit_from_tray(program)
            for secret in ("access-1", "refresh-1", "device-code-1"):
                self.assertNotIn(secret, program.output())
        finally:
            fake.stdin.close()
            fake.wait(timeout=30)
            fake.stdout.close()

    def test_the_layout_tab_takes_a_key_pressed_on_x_and_asks_the_maker_service_about_a_phrase(self):
        """The Layout tab in its list view: a click on an action's key and a key pressed through the X
        server's keyboard become that action's key in config.json; the phrase tester's question goes
        to the maker's service (a TLS fake here) with the game and the phrase."""
        work = os.path.join(self.home, "maker")
        os.makedirs(work)
        ca, cert, key = make_certificates(work)
        maker = FakeMakerService(cert, key)
        self.addCleanup(maker.stop)
        endpoints = os.path.join(work, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"maker_service_url": maker.url, "ca_file": ca, "gsi_port": free_port()}, f)
        config = os.path.join(self.home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        with open(config, "w") as f:
            json.dump({"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},
                       "tutor": {"done": {}, "off": True}, "game": "dota2", "game_exe": "dota2.exe"}, f)
        games = os.path.join(self.home, "data", "zav-tiller", "games")
        os.makedirs(games)
        with open(os.path.join(games, "list.json"), "w") as f:
            json.dump([{"id": "dota2", "name": "Dota 2", "exe": ["dota2.exe"], "version": 1}], f)
        with open(os.path.join(games, "dota2.json"), "w") as f:
            json.dump({"actions": [{"id": "ability_q", "name_en": "Stun", "danger": "medium",
                                    "default_key": "KeyQ"}]}, f)
        write_shared_settings(os.path.join(self.home, "data", "ZAV"), "night")
        program = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints, "ZT_TRACE_COMMANDS": "1"})
        window = shown_window(program.pid)
        self.assertIsNotNone(window, program.output())
        self.assertTrue(until(lambda: program.printed("command get_state")), program.output())
        self.assertIsNotNone(settled_shot(window))
        x, y, width, height = geometry(window)
        self.assertEqual((width, height), (1180, 780))
        subprocess.run(["xdotool", "windowactivate", window], check=False)

        # Places in the window in this theme and size; a click that reaches the page before it can
        # take it is lost, so each step is tried again until its effect shows.
        def click(cx, cy):
            subprocess.run(["xdotool", "mousemove", str(x + cx), str(y + cy), "click", "1"], check=True)

        def layout_tab():
            click(213, 29)
            return until(lambda: program.printed("command ai_games"), 15)

        self.assertTrue(any(layout_tab() for _ in range(4)), program.output())

        def list_view():
            self.assertIsNotNone(settled_shot(window))
            click(1103, 293)
            self.assertIsNotNone(settled_shot(window))

        # The phrase tester first: the inspector that a chosen action opens pushes it down.
        def ask():
            list_view()
            click(480, 586)  # the phrase tester's text
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "30", "stun him now"], check=True)
            # The page takes typed keys on its own time: the button waits until the text has settled.
            self.assertIsNotNone(settled_shot(window))
            click(1058, 586)  # "Ask the AI"
            # On a loaded machine the text can settle before the last letters are in: ask again.
            return until(lambda: any("stun him now" in b for b in maker.bodies), 15)

        self.assertTrue(any(ask() for _ in range(4)), f"{maker.bodies}\n{program.output()}")

        def stun_key():
            try:
                with open(config) as f:
                    actions = json.load(f)["ai"]["games"].get("dota2", [])
            except (OSError, ValueError, KeyError):
                return None
            return next((a.get("code") for a in actions if a.get("id") == "ability_q"), None)

        def capture(attempt):
            if attempt:
                # A try whose "k" was lost leaves the capture open, and it would take the next click
                # as the key: Escape ends it first.
                subprocess.run(["xdotool", "key", "Escape"], check=True)
            list_view()
            click(511, 355)  # Stun's key
            subprocess.run(["xdotool", "key", "k"], check=True)
            return until(lambda: stun_key() == "KeyK", 15)

        self.assertTrue(any(capture(n) for n in range(3)), f"{stun_key()}\n{program.output()}")
        asked = json.loads(next(b for b in maker.bodies if "stun him now" in b))
        self.assertEqual(asked["game"], "dota2")
        self.assertEqual(asked["text"], "stun him now")
        shot = settled_shot(window)
        self.assertIsNotNone(shot)
        screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
        os.makedirs(screens, exist_ok=True)
        write_png(os.path.join(screens, "layout-list-night.png"), shot)
        self.assertIsNone(program.process.poll(), program.output())

    def test_a_donation_from_the_feed_presses_its_key_on_the_desktop(self):
        """A DonationAlerts-like feed (npm socket.io@2 over TLS, tests/peers/socketio_server.cjs) sends a
        donation of an action's price to the started program; an X client that has the focus (xev)
        sees the action's key go down and up."""
        feed, said, endpoints = self.start_feed()
        config = os.path.join(self.home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        with open(config, "w") as f:
            json.dump({"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},
                       "tutor": {"done": {}, "off": True}, "token": "widget-token", "game": "", "game_exe": "",
                       "gap_ms": 0, "ai": {"custom": [{"id": "jump", "enabled": True, "amount_on": True,
                                                      "min_amount": 100, "code": "KeyJ", "mods": []}]}}, f)
        program = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints})
        self.assertIsNotNone(shown_window(program.pid), program.output())
        self.assertTrue(until(lambda: "JOIN 1 widget-token minor" in said), f"{said}\n{program.output()}")

        # The "game": a window of xev's with the focus, printing the keys it gets.
        xev = subprocess.Popen(["xev", "-event", "keyboard", "-name", "zt-game"], stdout=subprocess.PIPE,
                               text=True, errors="replace")
        seen = []
        threading.Thread(target=lambda: [seen.append(line) for line in xev.stdout], daemon=True).start()
        self.addCleanup(lambda: (xev.kill(), xev.wait()))
        game = subprocess.run(["timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^zt-game$"],
                              capture_output=True, text=True).stdout.split()
        self.assertTrue(game, "xev's window never showed")
        self.assertTrue(until(lambda: subprocess.run(["xdotool", "windowactivate", game[0]], capture_output=True) and
                              subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                             text=True).stdout.strip() == game[0]))
        seen.clear()

        alert = json.dumps({"alert_type": 1, "id": 900, "username": "Dima", "amount": "100.00", "currency": "RUB",
                            "message": ""})
        feed.stdin.write(json.dumps({"emit": "donation", "args": [alert]}) + "\n")
        feed.stdin.flush()
        self.assertTrue(until(lambda: "DONE 1" in said), said)
        # J is X key code 44; xev names each event and then its key code on the lines after it.
        text = lambda: "".join(seen)
        self.assertTrue(until(lambda: re.search(r"KeyPress event.*?keycode 44 ", text(), re.S) and
                              re.search(r"KeyRelease event.*?keycode 44 ", text(), re.S)),
                        f"{text()}\n{program.output()}")
        self.assertIsNone(program.process.poll(), program.output())

    def test_a_donations_picture_and_veil_cover_the_screen_and_leave_the_game_in_front(self):
        """A donation from the feed (npm socket.io@2 over TLS) matches a rule of a picture and a red
        veil: both show on the click-through overlay over the whole screen (with a compositing
        manager, Debian's xcompmgr, without which only the picture is drawn), the game window (xev's)
        keeps the focus, and the overlay goes away when they end."""
        compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (compositor.kill(), compositor.wait()))
        # It owns the screen's compositing selection through a window of its own name.
        self.assertTrue(until(lambda: '"xcompmgr"' in subprocess.run(["xwininfo", "-root", "-children"],
                                                                     capture_output=True, text=True).stdout, 20))
        feed, said, endpoints = self.start_feed()
        config_dir = os.path.join(self.home, "config", "zav-tiller")
        os.makedirs(os.path.join(config_dir, "media"), mode=0o700, exist_ok=True)
        write_png(os.path.join(config_dir, "media", "green.png"), (64, 64, b"\x00\xff\x00" * 64 * 64))
        with open(os.path.join(config_dir, "config.json"), "w") as f:
            json.dump({"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},
                       "tutor": {"done": {}, "off": True}, "token": "widget-token", "game": "", "game_exe": "",
                       "gap_ms": 0,
                       "rules": [{"id": "veil", "name": "Veil", "enabled": True, "trigger": "donation",
                                  "mode": "exact", "amount": 100,
                                  "steps": [{"kind": "media", "file": "green.png", "pos": "c", "size": 30,
                                             "seconds": 3},
                                            {"kind": "dim", "level": 80, "color": "#ff0000", "seconds": 3}]}]},
                      f)
        program = self.start(environment={"ZT_TEST_ENDPOINTS": endpoints})
        self.assertIsNotNone(shown_window(program.pid), program.output())
        self.assertTrue(until(lambda: "JOIN 1 widget-token minor" in said), f"{said}\n{program.output()}")

        xev = subprocess.Popen(["xev", "-event", "keyboard", "-name", "zt-game"], stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: (xev.kill(), xev.wait()))
        game = subprocess.run(["timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^zt-game$"],
                              capture_output=True, text=True).stdout.split()
        self.assertTrue(game, "xev's window never showed")
        active = lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        self.assertTrue(until(lambda: subprocess.run(["xdotool", "windowactivate", game[0]], capture_output=True)
                              and active() == game[0]))

        root = re.search(r"Window id: (0x[0-9a-f]+)",
                         subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout).group(1)

        def pixel(shot, x, y):
            width, _, pixels = shot
            at = (y * width + x) * 3
            return tuple(pixels[at:at + 3])

        before = screenshot(root)
        self.assertIsNotNone(before)
        width, height, _ = before
        corner, middle = (20, 20), (width // 2, height // 2)
        alert = json.dumps({"alert_type": 1, "id": 901, "username": "Dima", "amount": "100.00", "currency": "RUB",
                            "message": ""})
        feed.stdin.write(json.dumps({"emit": "donation", "args": [alert]}) + "\n")
        feed.stdin.flush()
        self.assertTrue(until(lambda: "DONE 1" in said), said)

        seen = {"picture": False, "veil": False, "corner": None}

        def look():
            shot = screenshot(root)
            if shot is None:
                return False
            seen["corner"] = pixel(shot, *corner)
            r, g, b = pixel(shot, *middle)
            if g > 200 and r < 80:
                seen["picture"] = True
            r, g, b = pixel(shot, *corner)
            if r > 120 and g < 60 and b < 60:
                seen["veil"] = True
            return seen["picture"] and seen["veil"]

        self.assertTrue(until(look, 60), f"{seen}\n{program.output()}")
        self.assertEqual(active(), game[0], "the overlay took the focus")
        # Both over: the screen is as it was where the overlay lay.
        self.assertTrue(until(lambda: (shot := screenshot(root)) and pixel(shot, *corner) == pixel(before, *corner), 30),
                        program.output())
        self.assertEqual(active(), game[0])
        self.assertIsNone(program.process.poll(), program.output())

    def test_the_tray_item_carries_its_own_icon_for_the_host(self):
        watcher = TestWatcher()
        try:
            first = self.start()
            self.assertIsNotNone(shown_window(first.pid), first.output())
            self.assertTrue(until(lambda: watcher.items), "the item never registered with the watcher")
            pixmaps = watcher.icon_pixmaps(watcher.items[0])
        finally:
            watcher.stop()
        self.assertTrue(pixmaps, "the item has no icon")
        for width, height, argb in pixmaps:
            self.assertEqual(len(argb), width * height * 4)
            opaque = sum(1 for i in range(0, len(argb), 4) if argb[i] > 200)
            self.assertGreater(opaque, width * height // 3, f"the {width} px icon is mostly empty")
        # The largest, as a picture to look at.
        width, height, argb = max(pixmaps)
        rgb = b"".join(bytes(argb[i + 1:i + 4]) if argb[i] else b"\xff\xff\xff" for i in range(0, len(argb), 4))
        screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
        os.makedirs(screens, exist_ok=True)
        write_png(os.path.join(screens, "tray-icon.png"), (width, height, rgb))

    def test_a_test_spin_reaches_two_roulette_sources_which_land_the_same_winner(self):
        maker_dir = os.path.join(self.home, "data", "ZAV")
        write_shared_settings(maker_dir, THEMES[0])
        key = "5eed" * 8
        option = lambda id, name: {"id": id, "name": name, "enabled": True, "cooldown_s": 600, "key": "",
                                   "steps": [{"kind": "delay", "ms": 10}], "weight": 10}
        config = os.path.join(self.home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        with open(config, "w") as f:
            json.dump({"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""},
                       "tutor": {"done": {}, "off": True}, "music": {"key": key},
                       "roulette": {"enabled": True, "amount": 300, "mode": "wheel", "spin_s": 4,
                                    "chat_announce": False,
                                    "options": [option("alpha", "Alpha"), option("beta", "Beta"),
                                                option("gamma", "Gamma")]}}, f)
        program = self.start(environment={"ZT_TRACE_COMMANDS": "1"})
        window = shown_window(program.pid)
        self.assertIsNotNone(window, program.output())
        self.assertTrue(until(lambda: program.printed("command get_state")), program.output())

        # The page server listens on the port the test gave it, off the range a running copy uses.
        def address():
            url = f"http://127.0.0.1:{program.page_port}/roulette?k={key}"
            try:
                with urllib.request.urlopen(url, timeout=10) as answer:
                    return url if answer.status == 200 else None
            except OSError:
                return None
        url = until(address)
        self.assertIsNotNone(url, program.output())

        node = shutil.which("node") or "/usr/bin/node"
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "tests",
                              "roulette_sources.peer.mjs")
        sources = subprocess.Popen([node, script, url], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, errors="replace")
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(sources.stdout), daemon=True)
        reader.start()
        try:
            self.assertTrue(until(lambda: any(l.startswith(("READY", "FAILED")) for l in lines)), "".join(lines))
            self.assertIn("READY\n", lines, "".join(lines))

            # The roulette tab, then its test spin: clicked again until the page asks, since a click
            # that reaches the page while it lays out is lost.
            def click(x, y, command):
                for _ in range(6):
                    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y)], check=True)
                    time.sleep(0.3)
                    subprocess.run(["xdotool", "click", "1"], check=True)
                    if until(lambda: program.printed(f"command {command}"), 10):
                        return True
                return False
            subprocess.run(["xdotool", "windowsize", window, "1180", "780"], check=True)
            self.assertTrue(until(lambda: (g := geometry(window)) and g[2:4] == (1180, 780)))
            self.assertTrue(click(358, 29, "roulette_state"), program.output())
            self.assertTrue(click(858, 396, "roulette_test"), program.output())

            self.assertTrue(until(lambda: any(l.startswith(("LANDED", "FAILED")) for l in lines), PATIENCE * 2),
                            "".join(lines))
            landed = next(l for l in lines if l.startswith(("LANDED", "FAILED"))).split()
            self.assertEqual(landed[0], "LANDED", "".join(lines))
            self.assertEqual(landed[1], landed[2], "the two sources landed apart")
            self.assertIn(landed[1], ("alpha", "beta", "gamma"))
            sources.wait(timeout=60)
            reader.join(timeout=10)
            self.assertFalse(any(l.startswith("ERRORS") for l in lines), "".join(lines))

            # The winner's cooldown is given back by the tab's reset.
            self.assertTrue(click(858, 446, "roulette_reset_cooldowns"), program.output())
            # The tab as the streamer sees it, in two themes.
            screens = os.environ.get("ZT_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "zt-screens")
            os.makedirs(screens, exist_ok=True)
            studio = settled_shot(window)
            self.assertIsNotNone(studio)
            write_png(os.path.join(screens, "roulette-tab-studio.png"), studio)
            write_shared_settings(maker_dir, "night")
            night = settled_shot(window, unlike=studio)
            self.assertIsNotNone(night)
            write_png(os.path.join(screens, "roulette-tab-night.png"), night)

            # A "keyboard" option added through the page: the template list's seventh entry, then
            # "Add an option", at the foot of the tab in a 1900×1040 window.
            subprocess.run(["xdotool", "windowsize", window, "1900", "1040"], check=True)
            self.assertTrue(until(lambda: (g := geometry(window)) and g[2:4] == (1900, 1040)))

            def keyboard_option():
                try:
                    with open(config) as f:
                        options = json.load(f).get("roulette", {}).get("options", [])
                except (OSError, ValueError):
                    return None
                return next((o for o in options if o.get("steps", [{}])[0].get("kind") == "block"), None)

            # Keys and clicks that reach the page while it is busy can be lost on a loaded machine:
            # each step waits for the page to show it has caught up, and the whole choice is made
            # again, from the template list's first entry, until it lands.
            def add_keyboard_option(attempt):
                before = screenshot(window)
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                subprocess.run(["xdotool", "mousemove", "--window", window, "950", "600"], check=True)
                for _ in range(40):
                    subprocess.run(["xdotool", "click", "5"], check=True)
                # Scrolled to the foot: the view is another (a retry may find it there already).
                if before is None or settled_shot(window, unlike=before, timeout=20) is None:
                    settled_shot(window, timeout=30)
                subprocess.run(["xdotool", "mousemove", "--window", window, "874", "745", "click", "1"],
                               check=True)
                time.sleep(attempt)  # the list's menu is a window of its own, not in the page's shots
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                subprocess.run(["xdotool", "key", "Home"], check=True)
                for _ in range(6):
                    subprocess.run(["xdotool", "key", "Down"], check=True)
                settled_shot(window, timeout=30)
                saves = program.output().count("command save_config")
                subprocess.run(["xdotool", "mousemove", "--window", window, "1399", "745", "click", "1"],
                               check=True)
                until(lambda: program.output().count("command save_config") > saves, 30)
                return until(keyboard_option, 10)

            added = next((a for a in (add_keyboard_option(n) for n in (1, 2, 3, 4)) if a), None)
            self.assertIsNotNone(added, program.output())
            self.assertEqual(added["steps"], [{"kind": "block", "keyboard": True, "mouse": False, "seconds": 20}])
            self.assertEqual((added["cooldown_s"], added["weight"]), (600, 10))
        finally:
            if sources.poll() is None:
                sources.kill()
                sources.wait()


if __name__ == "__main__":
    PROGRAM, PEER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
