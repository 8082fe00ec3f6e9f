#!/usr/bin/env python3
"""The end of the real program while everything it talks to hangs: a bridge client keeps calling
tts_pause and run_rule, the maker's service never answers the games catalogue nor the speech, a song
downloads at a crawl, Twitch never answers a follower look-up, and a key action holds its key. Quit
from the tray and the system's SIGTERM each end the process within 5 s, with no sanitizer report and
no key left down in X.

Usage: quit_test.py <zav-tiller> <zt_x_peer> [unittest arguments]
       quit_test.py bench <runs> <zav-tiller> <zt_x_peer>   (the exit benchmark: seconds from Quit to
                                                             the process's end, min/median/max)
Runs inside a session bus of its own (dbus-run-session) on an X server of its own, with
ZT_FAKE_TWITCH naming the Twitch fake's program.
"""
import base64
import http.client
import http.server
import json
import os
import shutil
import signal
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test as base  # noqa: E402

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305  # noqa: E402

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers")
# The end's limit from the request to the end of the process.
EXIT_LIMIT = 5.0
# X key code of H (evdev 35 + 8): the key the held action presses.
KEY_H = 43
ENTROPY = b"zav-shared-keyring-entropy"


# The keyring's seal (XChaCha20-Poly1305, as the maker's programs use it) from Python's own
# ChaCha20-Poly1305 and an HChaCha20 written out here.
def _hchacha20(key, nonce16):
    mask = 0xFFFFFFFF
    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574, *struct.unpack("<8I", key), *struct.unpack("<4I", nonce16)]

    def rotl(v, c):
        return ((v << c) & mask) | (v >> (32 - c))

    def quarter(a, b, c, d):
        s[a] = (s[a] + s[b]) & mask; s[d] = rotl(s[d] ^ s[a], 16)  # noqa: E702
        s[c] = (s[c] + s[d]) & mask; s[b] = rotl(s[b] ^ s[c], 12)  # noqa: E702
        s[a] = (s[a] + s[b]) & mask; s[d] = rotl(s[d] ^ s[a], 8)  # noqa: E702
        s[c] = (s[c] + s[d]) & mask; s[b] = rotl(s[b] ^ s[c], 7)  # noqa: E702

    for _ in range(10):
        quarter(0, 4, 8, 12); quarter(1, 5, 9, 13); quarter(2, 6, 10, 14); quarter(3, 7, 11, 15)  # noqa: E702
        quarter(0, 5, 10, 15); quarter(1, 6, 11, 12); quarter(2, 7, 8, 13); quarter(3, 4, 9, 14)  # noqa: E702
    return struct.pack("<8I", *s[0:4], *s[12:16])


def seal(key, value):
    nonce = os.urandom(24)
    sealed = ChaCha20Poly1305(_hchacha20(key, nonce[:16])).encrypt(
        b"\0" * 4 + nonce[16:], json.dumps(value, separators=(",", ":")).encode(), ENTROPY)
    return base64.b64encode(b"\x01" + nonce + sealed).decode()


def unseal(key, text):
    blob = base64.b64decode(text)
    nonce = blob[1:25]
    return json.loads(ChaCha20Poly1305(_hchacha20(key, nonce[:16])).decrypt(b"\0" * 4 + nonce[16:], blob[25:],
                                                                              ENTROPY))


class HangingMakerService:
    """The maker's web service over TLS, hanging where the test wants it to: the games catalogue and
    the speech never answer, a song's file comes at a crawl; the intent picker says "none", the chat
    relay is not there (chat comes straight from Twitch). Every request is noted as it arrives."""

    def __init__(self, cert, key):
        self.seen = []
        self.released = threading.Event()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def reply(self, status, body=b"{}"):
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the program has gone without its answer

            def hang(self):
                service.released.wait()
                self.reply(503)

            def do_GET(self):
                service.seen.append(("GET", self.path))
                if self.path.startswith("/games"):
                    return self.hang()
                if self.path.startswith("/music/api/job/"):
                    return self.reply(200, b'{"state":"ready"}')
                if self.path.startswith("/music/api/file/"):
                    # A song that never finishes arriving.
                    self.send_response(200)
                    self.send_header("Content-Type", "audio/mp4")
                    self.send_header("Content-Length", str(64 << 20))
                    self.end_headers()
                    while not service.released.wait(0.2):
                        try:
                            self.wfile.write(b"\0" * 512)
                            self.wfile.flush()
                        except OSError:
                            return
                    return
                self.reply(404, b'{"error":"not here"}')

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                service.seen.append(("POST", self.path))
                if self.path == "/stream/api/tts":
                    return self.hang()
                if self.path == "/intent":
                    return self.reply(200, b'{"action":"none","confidence":0.1}')
                if self.path == "/music/api/resolve":
                    return self.reply(200, b'{"id":"t-1","title":"A long song","channel":"c","duration":200}')
                if self.path == "/music/api/fetch":
                    return self.reply(200, b'{"job":"j-1"}')
                self.reply(404, b'{"error":"not here"}')

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def asked(self, method, prefix):
        return any(m == method and p.startswith(prefix) for m, p in list(self.seen))

    def stop(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


class LinePeer:
    """A peer process that prints "KEY value" lines and reads commands on its standard input."""

    def __init__(self, args, env=None):
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.lines = []
        threading.Thread(target=lambda: [self.lines.append(line.rstrip("\n")) for line in self.process.stdout],
                         daemon=True).start()

    def value(self, key):
        found = base.until(lambda: next((line.split(" ", 1)[1] for line in list(self.lines)
                                         if line.startswith(key + " ")), None))
        return found

    def has(self, line):
        return line in list(self.lines)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class BridgeCaller:
    """A client of the local bridge (Python's http.client) that keeps calling tts_pause and run_rule
    until it is told to stop, counting the answers it got."""

    def __init__(self, port, key, rule):
        self.port, self.key, self.rule = port, key, rule
        self.answers = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def call(self, tool, args):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("POST", "/v1/call", json.dumps({"tool": tool, "args": args}),
                         {"Authorization": "Bearer " + self.key, "Content-Type": "application/json"})
            reply = conn.getresponse()
            reply.read()
            return reply.status
        finally:
            conn.close()

    def _run(self):
        muted = False
        while not self.stopping.is_set():
            muted = not muted
            for tool, args in (("tts_pause", {"on": muted}), ("run_rule", {"id": self.rule})):
                try:
                    self.call(tool, args)
                    self.answers += 1
                except OSError:
                    pass  # the program is going: its bridge may refuse or cut the call

    def stop(self):
        self.stopping.set()
        self.thread.join(20)


def x_keys_down():
    code, out = base.peer("keys", 0)
    return {int(k) for k in out.split()} if code == 0 else None


class HangingWorld:
    """Everything the program talks to, hanging, and one program started into it with a held key and
    every stalled thread under way."""

    def __init__(self, test, home):
        self.test, self.home = test, home
        self.cleanups = []
        work = tempfile.mkdtemp(prefix="world-", dir=home)
        ca, cert, key = base.make_certificates(work)
        self.maker = HangingMakerService(cert, key)
        self.cleanups.append(self.maker.stop)

        self.twitch_log = os.path.join(work, "twitch.jsonl")
        env = dict(os.environ, ZT_FAKE_TWITCH_STALL="/helix/channels/followers", ZT_FAKE_TWITCH_ALL=self.twitch_log)
        self.twitch = LinePeer([os.environ["ZT_FAKE_TWITCH"], os.path.join(work, "rewards.jsonl"), "42", "a1"], env)
        self.cleanups.append(self.twitch.stop)
        ready = json.loads(base.until(lambda: next((line for line in list(self.twitch.lines)
                                                    if line.startswith("{")), None)))

        irc_dir = os.path.join(work, "irc")
        os.makedirs(irc_dir)
        self.irc = LinePeer(["/usr/bin/python3", os.path.join(PEERS, "irc_peer.py"), irc_dir])
        self.cleanups.append(self.irc.stop)
        irc_port, irc_ca = self.irc.value("PORT"), self.irc.value("CA")
        test.assertTrue(irc_port and irc_ca, "the IRC peer did not start (python3-websockets?)")

        # One file of roots for every TLS peer: Twitch's, the chat's and the maker's.
        bundle = os.path.join(work, "roots.pem")
        with open(bundle, "w") as out:
            for root in (ready["ca_file"], irc_ca, ca):
                with open(root) as f:
                    out.write(f.read().strip() + "\n")
        self.endpoints = os.path.join(work, "endpoints.json")
        with open(self.endpoints, "w") as f:
            json.dump({"twitch_id_url": ready["id_url"], "twitch_helix_url": ready["helix_url"],
                       "twitch_irc_url": f"wss://127.0.0.1:{irc_port}/",
                       "twitch_eventsub_url": "wss://127.0.0.1:9/ws", "maker_service_url": self.maker.url,
                       "ca_file": bundle, "gsi_port": base.free_port()}, f)

        # The maker's account in the shared keyring, sealed with a key of this home's own.
        self.maker_dir = os.path.join(home, "data", "ZAV")
        os.makedirs(self.maker_dir, exist_ok=True)
        self.seal_key = os.urandom(32)
        key_file = os.path.join(self.maker_dir, ".seal-key")
        with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
            f.write(self.seal_key)
        with open(os.path.join(self.maker_dir, "keyring.json"), "w") as f:
            json.dump({"entries": {"zav:account": seal(self.seal_key, {"access": "maker-token"})}, "v": 1}, f,
                      indent=2, sort_keys=True)

        config = os.path.join(home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        with open(config, "w") as f:
            json.dump({
                "kill_hotkey": "", "tutor": {"done": {}, "off": True}, "game": "", "game_exe": "", "gap_ms": 0,
                "tts": {"enabled": True, "toggle_hotkey": "", "skip_hotkey": "", "channel": "streamer",
                        "commands": [{"id": "t-main", "enabled": True, "trigger": "!tts", "cooldown_s": 0,
                                      "who": {"followers": True, "moderators": True}}]},
                "twitch_auth": {"access": "a1", "refresh": "r1", "broadcaster_id": "42", "login": "streamer",
                                "shared": False,
                                "scopes": ["channel:read:redemptions", "channel:manage:redemptions",
                                           "moderator:read:followers", "user:write:chat", "chat:read"]},
                "music": {"enabled": True, "chat": {"on": True}, "points": {"on": False}},
                "ai": {"custom": [{"id": "hold", "enabled": True, "code": "KeyH", "hold_s": 60}]},
            }, f)

    def start(self):
        """The program, with every hanging thread under way and the key held down."""
        test = self.test
        # The leak check of a sanitizer build scans the whole process after its end, which on a busy
        # machine takes several seconds of its own: it is left to the other program tests, so that
        # what is timed here is the program's end. Every other sanitizer check stays on.
        asan = os.environ.get("ASAN_OPTIONS", "")
        program = base.Program(self.home, environment={
            "ZT_TEST_ENDPOINTS": self.endpoints,
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
        self.program = program
        self.cleanups.append(program.stop)
        test.assertIsNotNone(base.shown_window(program.pid), program.output())

        # The start task's catalogue download hangs on the maker's service.
        test.assertTrue(base.until(lambda: self.maker.asked("GET", "/games")), program.output())
        # The bridge, found as the maker's other programs find it.
        bridge = base.until(lambda: self.bridge_entry())
        test.assertTrue(bridge, program.output())

        # Chat: a viewer's line waits on Twitch's follower look-up; a moderator's is spoken, and the
        # speech hangs on the maker's service; a song request downloads at a crawl.
        test.assertTrue(base.until(lambda: self.irc.has("JOIN #streamer")), program.output())
        self.say("@id=m-1;user-id=7;display-name=Ann :ann!ann@ann.tmi.twitch.tv PRIVMSG #streamer :!tts hello all")
        self.say("@id=m-2;user-id=8;mod=1;badges=moderator/1;display-name=Mod :mod!mod@mod.tmi.twitch.tv "
                 "PRIVMSG #streamer :!tts a word from the moderator")
        self.say("@id=m-3;user-id=9;display-name=Bob :bob!bob@bob.tmi.twitch.tv PRIVMSG #streamer :!sr a long song")
        test.assertTrue(base.until(lambda: self.twitch_asked("/helix/channels/followers")), program.output())
        test.assertTrue(base.until(lambda: self.maker.asked("POST", "/stream/api/tts")), program.output())
        test.assertTrue(base.until(lambda: self.maker.asked("GET", "/music/api/file/")), program.output())

        # The bridge client's loop, whose first run_rule holds H down.
        self.caller = BridgeCaller(bridge["port"], bridge["key"], "hold")
        self.cleanups.append(self.caller.stop)
        test.assertTrue(base.until(lambda: (k := x_keys_down()) is not None and KEY_H in k), program.output())
        return program

    def say(self, line):
        self.irc.send("send " + json.dumps(line))

    def bridge_entry(self):
        try:
            with open(os.path.join(self.maker_dir, "keyring.json")) as f:
                entry = json.load(f)["entries"].get("bridge:stream")
            return unseal(self.seal_key, entry) if isinstance(entry, str) else None
        except (OSError, ValueError):
            return None

    def twitch_asked(self, path):
        try:
            with open(self.twitch_log) as f:
                return any(json.loads(line)["path"] == path for line in f if line.strip())
        except OSError:
            return False

    def quit(self, how):
        """Asks the program to end; the seconds from the request to the process's end."""
        program = self.program
        if how == "tray":
            entries = base.until(lambda: (m := base.menu_ids(program.pid)) and "Quit" in m and m)
            self.test.assertIsNotNone(entries, "no tray menu on the bus")
            started = time.monotonic()
            base.gdbus(program.pid, "/MenuBar", "com.canonical.dbusmenu.Event", str(entries["Quit"]), "clicked",
                       "<int32 0>", "uint32 0")
        else:
            started = time.monotonic()
            program.process.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=base.PATIENCE)
        except subprocess.TimeoutExpired:
            return None
        return time.monotonic() - started

    def close(self):
        for cleanup in reversed(self.cleanups):
            cleanup()


class QuitTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zt-quit-")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def check_the_end(self, how):
        world = HangingWorld(self, self.home)
        try:
            program = world.start()
            took = world.quit(how)
            world.caller.stop()
            output = program.output()
            self.assertIsNotNone(took, "the program did not end\n" + output)
            self.assertEqual(program.process.returncode, 0, output)
            self.assertLess(took, EXIT_LIMIT, output)
            for report in ("Sanitizer", "runtime error:"):
                self.assertNotIn(report, output)
            self.assertNotIn(KEY_H, x_keys_down() or set(), "H is still held down")
        finally:
            world.close()

    def test_the_tray_quit_ends_it_within_five_seconds_while_everything_hangs(self):
        self.check_the_end("tray")

    def test_sigterm_ends_it_within_five_seconds_while_everything_hangs(self):
        self.check_the_end("sigterm")


def bench(runs):
    """Seconds from Quit (the tray's, every other run SIGTERM) to the end of the process."""
    times = []

    class Bench(unittest.TestCase):
        def runTest(self):
            pass

    case = Bench()
    for i in range(runs):
        home = tempfile.mkdtemp(prefix="zt-exit-bench-")
        world = HangingWorld(case, home)
        try:
            world.start()
            took = world.quit("tray" if i % 2 == 0 else "sigterm")
            if took is None:
                print(f"run {i + 1}: the program did not end", file=sys.stderr)
                return 1
            times.append(took)
            print(f"run {i + 1}: {took:.2f} s", file=sys.stderr)
        finally:
            world.close()
            shutil.rmtree(home, ignore_errors=True)
    print(f"exit_time runs={runs} min={min(times):.2f}s median={statistics.median(times):.2f}s "
          f"max={max(times):.2f}s")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "bench":
        base.PROGRAM, base.PEER = sys.argv[3], sys.argv[4]
        sys.exit(bench(int(sys.argv[2])))
    base.PROGRAM, base.PEER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
