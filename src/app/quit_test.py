#!/usr/bin/env python3
"""The end of the real program while everything it talks to hangs: a bridge client keeps calling
tts_pause and run_rule, the maker's service never answers the games catalogue nor the speech, a song
downloads at a crawl, Twitch never answers a follower look-up, and a key action holds its key. Quit
from the tray and the system's SIGTERM each end the process within 5 s, with no sanitizer report and
no key left down in X.

The same holds with every outside service stalled at one point of its connection (QuitStallTest:
after the accept, in the TLS handshake, in the request's head, in the answer's body, or a name that
never resolves); with effects under way and work arriving after Quit, which must press nothing
and whose redemption is refunded (QuitEndTest); with an update downloading, whose installer must
not start (QuitUpdateTest); with a fulfilment Twitch answered 503 just before SIGTERM, which is
tried again within the end (QuitSettleTest); and with SIGTERM while the start waits for the shared
keyring's lock (QuitLockTest).

Usage: quit_test.py <zav-tiller> <zt_x_peer> [unittest arguments]
       quit_test.py bench <runs> <zav-tiller> <zt_x_peer> [row...]   (the exit benchmark: seconds
           from Quit to the process's end, min/median/max per row; rows: today donations irc
           eventsub update patch)
Runs inside a session bus of its own (dbus-run-session) on an X server of its own, with
ZT_FAKE_TWITCH naming the Twitch fake's program.
"""
import base64
import hashlib
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import socket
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


class HomeTestCase(unittest.TestCase):
    """A test with a home folder of its own, removed after it."""

    home_prefix = "zt-"

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix=self.home_prefix)
        self.addCleanup(shutil.rmtree, self.home, True)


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

    def quit(self, how, requested=None):
        """Asks the program to end; the seconds from the request to the process's end. `requested`
        runs right after the request."""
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
        if requested is not None:
            requested()
        try:
            program.wait(timeout=base.PATIENCE)
        except subprocess.TimeoutExpired:
            return None
        return time.monotonic() - started

    def close(self):
        for cleanup in reversed(self.cleanups):
            cleanup()


# ---- The stall matrix ------------------------------------------------------------------------------
# Where a loopback peer stops talking: right after the TCP accept, having read the TLS ClientHello,
# having read the HTTP request's or the WebSocket upgrade's head, and having sent the answer's head
# (a 200 with a long body of which one byte comes, or the 101 of the upgrade) and no more. "dns" is a
# name server that never answers.
PHASES = ("accept", "tls", "head", "body")
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Every name the services get in the "dns" rows: one each, so the name server can tell who asked.
STALL_DOMAIN = "stall.invalid"


class StallPeer:
    """One outside service on loopback that takes every connection and then goes silent at `phase`.
    `reached` counts the connections that got there; `paths` are the request heads' targets."""

    def __init__(self, phase, context=None):
        # Without TLS there is no handshake to stall in: the peer is silent from the accept on.
        self.phase = phase if context is not None or phase != "tls" else "accept"
        self.context = context
        self.reached = 0
        self.paths = []
        self.released = threading.Event()
        self.connections = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=64)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.released.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.connections.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _arrived(self, path=None):
        with self.lock:
            self.reached += 1
            if path is not None:
                self.paths.append(path)

    def _serve(self, conn):
        try:
            conn.settimeout(None)
            if self.phase == "accept":
                return self._arrived()
            if self.context is not None:
                if self.phase == "tls":
                    record = self._read_exactly(conn, 5)
                    if record[:1] == b"\x16":
                        self._read_exactly(conn, int.from_bytes(record[3:5], "big"))
                        self._arrived()
                    return
                conn = self.context.wrap_socket(conn, server_side=True)
                with self.lock:
                    self.connections.append(conn)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else ""
            if self.phase == "head":
                return self._arrived(path)
            fields = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
            if fields.get("upgrade", "").lower() == "websocket":
                accept = base64.b64encode(hashlib.sha1(fields.get("sec-websocket-key", "").encode() + WS_GUID)
                                          .digest()).decode()
                conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n{")
            self._arrived(path)
        except (OSError, ssl.SSLError, ValueError):
            pass  # the program gave up on it

    @staticmethod
    def _read_exactly(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def count(self):
        with self.lock:
            return self.reached

    def asked(self, prefix):
        with self.lock:
            return any(p.startswith(prefix) for p in self.paths)

    def stop(self):
        self.released.set()
        self.listener.close()
        with self.lock:
            for conn in self.connections:
                try:
                    conn.close()
                except OSError:
                    pass


class SilentNameServer:
    """A name server on one loopback port, UDP and TCP, that reads every question and answers none.
    `names()` are the names asked so far."""

    def __init__(self):
        for _ in range(100):
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.1", 0))
            self.port = udp.getsockname()[1]
            tcp = socket.socket()
            try:
                tcp.bind(("127.0.0.1", self.port))
                break
            except OSError:
                udp.close()
                tcp.close()
        tcp.listen(16)
        udp.settimeout(0.2)
        tcp.settimeout(0.2)
        self.udp, self.tcp = udp, tcp
        self.asked = set()
        self.held = []
        self.released = threading.Event()
        self.lock = threading.Lock()
        threading.Thread(target=self._udp, daemon=True).start()
        threading.Thread(target=self._tcp, daemon=True).start()

    @staticmethod
    def question(message):
        labels, at = [], 12
        while at < len(message) and message[at] != 0:
            size = message[at]
            labels.append(message[at + 1:at + 1 + size].decode("ascii", "replace"))
            at += 1 + size
        return ".".join(labels).lower()

    def _note(self, message):
        with self.lock:
            self.asked.add(self.question(message))

    def _udp(self):
        while not self.released.is_set():
            try:
                message, _ = self.udp.recvfrom(4096)
                self._note(message)
            except socket.timeout:
                continue
            except OSError:
                return

    def _tcp(self):
        while not self.released.is_set():
            try:
                conn, _ = self.tcp.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.held.append(conn)

            def read(conn=conn):
                try:
                    size = int.from_bytes(StallPeer._read_exactly(conn, 2), "big")
                    self._note(StallPeer._read_exactly(conn, size))
                except (OSError, ValueError):
                    pass

            threading.Thread(target=read, daemon=True).start()

    def names(self):
        with self.lock:
            return set(self.asked)

    def stop(self):
        self.released.set()
        for s in (self.udp, self.tcp, *self.held):
            try:
                s.close()
            except OSError:
                pass


def stall_certificates(work, names):
    """A root and one certificate it signed for 127.0.0.1 and every name given: (root, cert, key)."""
    def run(*args):
        subprocess.run(args, check=True, capture_output=True, cwd=work, timeout=60)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stall-ca.key", "-out",
        "stall-ca.pem", "-days", "2", "-subj", "/CN=zt stall root")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "stall.key", "-out", "stall.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "stall-san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1," + ",".join("DNS:" + n for n in names) + "\n")
    run("openssl", "x509", "-req", "-in", "stall.csr", "-CA", "stall-ca.pem", "-CAkey", "stall-ca.key",
        "-CAcreateserial", "-out", "stall.pem", "-days", "2", "-extfile", "stall-san.ext")
    return tuple(os.path.join(work, name) for name in ("stall-ca.pem", "stall.pem", "stall.key"))


# The services of a stall world, each behind a peer of its own, with whether it speaks TLS.
STALLED_SERVICES = (("donations", True), ("helix", True), ("eventsub", True), ("irc", True), ("maker", True),
                    ("updates", True), ("river", False))
# Into a closed port: what a world leaves out fails at once instead of reaching the real service.
NOWHERE = "127.0.0.1:9"


class StallWorld:
    """One start of the program with the outside services stalled at one phase.

    `services` are those behind a stalling peer (names of STALLED_SERVICES, and "id": the identity
    host, reached by the token's renewal after the Twitch fake refuses the stored token); the rest
    go nowhere. In the "dns" phase every TLS service is named under STALL_DOMAIN, and the one name
    server every lookup asks never answers. The settings want all of them: the donation feed (a
    widget token), chat by IRC and the maker's relay (reading aloud, song requests), EventSub, the
    rewards sync and the games catalogue (a key action with channel points), the river (its bridge
    in the shared keyring) and the update check (8 s after the start)."""

    def __init__(self, test, home, phase, services):
        self.test, self.home, self.phase = test, home, phase
        self.services = set(services)
        self.cleanups = []
        self.program = None
        work = tempfile.mkdtemp(prefix="stall-", dir=home)
        names = [f"{name}.{STALL_DOMAIN}" for name, _ in STALLED_SERVICES] + [f"id.{STALL_DOMAIN}"]
        ca, cert, key = stall_certificates(work, names)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.peers = {}
        self.dns = None
        if phase == "dns":
            self.dns = SilentNameServer()
            self.cleanups.append(self.dns.stop)
        for name, tls in STALLED_SERVICES + (("id", True),):
            if name in self.services:
                # A name that never resolves leaves nothing to connect to; the river's bridge is on
                # loopback by address, so in that row it stalls from the accept on.
                peer_phase = "accept" if phase == "dns" else phase
                self.peers[name] = StallPeer(peer_phase, context if tls else None)
                self.cleanups.append(self.peers[name].stop)

        def host(name):
            if name not in self.peers:
                return NOWHERE
            if self.dns is not None and name != "river":
                return f"{name}.{STALL_DOMAIN}:{self.peers[name].port}"
            return f"127.0.0.1:{self.peers[name].port}"

        roots = [ca]
        endpoints = {"ca_file": os.path.join(work, "roots.pem"), "gsi_port": base.free_port(),
                     "twitch_id_url": "https://" + host("id"), "twitch_helix_url": f"https://{host('helix')}/helix/",
                     "twitch_eventsub_url": f"wss://{host('eventsub')}/ws", "twitch_irc_url": f"wss://{host('irc')}/",
                     "maker_service_url": "https://" + host("maker"),
                     "update_url": f"https://{host('updates')}/stream/latest.json",
                     "maker_web_host": host("updates")}
        da_host, _, da_port = host("donations").rpartition(":")
        endpoints.update(donation_alerts_host=da_host, donation_alerts_port=int(da_port))
        if self.dns is not None:
            endpoints["dns_server"] = f"127.0.0.1:{self.dns.port}"
        access = "a1"
        if "id" in self.services:
            # Twitch's API answers, and refuses the stored token: its renewal goes to the stalled host.
            self.twitch = LinePeer([os.environ["ZT_FAKE_TWITCH"], os.path.join(work, "rewards.jsonl"), "42", "a1"])
            self.cleanups.append(self.twitch.stop)
            ready = json.loads(base.until(lambda: next((line for line in list(self.twitch.lines)
                                                        if line.startswith("{")), None)))
            endpoints["twitch_helix_url"] = ready["helix_url"]
            roots.append(ready["ca_file"])
            access = "stale"
        with open(endpoints["ca_file"], "w") as out:
            for root in roots:
                with open(root) as f:
                    out.write(f.read().strip() + "\n")
        self.endpoints = os.path.join(work, "endpoints.json")
        with open(self.endpoints, "w") as f:
            json.dump(endpoints, f)

        self.maker_dir = os.path.join(home, "data", "ZAV")
        os.makedirs(self.maker_dir, exist_ok=True)
        seal_key = os.urandom(32)
        with open(os.open(os.path.join(self.maker_dir, ".seal-key"), os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
            f.write(seal_key)
        entries = {"zav:account": seal(seal_key, {"access": "maker-token"})}
        if "river" in self.peers:
            entries["bridge:river"] = seal(seal_key, {"port": self.peers["river"].port, "key": "river-key"})
        with open(os.path.join(self.maker_dir, "keyring.json"), "w") as f:
            json.dump({"entries": entries, "v": 1}, f, indent=2, sort_keys=True)

        config = os.path.join(home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        with open(config, "w") as f:
            json.dump({
                "kill_hotkey": "", "tutor": {"done": {}, "off": True}, "game": "", "game_exe": "", "gap_ms": 0,
                "token": "widget-token" if "donations" in self.peers else "",
                "tts": {"enabled": True, "toggle_hotkey": "", "skip_hotkey": "", "channel": "streamer",
                        "commands": [{"id": "t-main", "enabled": True, "trigger": "!tts", "cooldown_s": 0,
                                      "who": {"followers": True, "moderators": True}}]},
                "twitch_auth": {"access": access, "refresh": "fake-refresh", "broadcaster_id": "42",
                                "login": "streamer", "shared": False,
                                "scopes": ["channel:read:redemptions", "channel:manage:redemptions",
                                           "moderator:read:followers", "user:write:chat", "chat:read"]},
                "music": {"enabled": True, "chat": {"on": True}, "points": {"on": False}},
                "ai": {"custom": [{"id": "jump", "enabled": True, "code": "KeyJ", "points_on": True,
                                   "reward": {"id": "", "title": "Jump", "cost": 100}}]},
            }, f)

    def missing(self):
        """The services the program has not yet reached where they stall."""
        left = []
        for name, peer in self.peers.items():
            if self.dns is not None and name != "river":
                if not any(asked.startswith(name + ".") for asked in self.dns.names()):
                    left.append(name + " (never asked the name server)")
            elif name == "maker":
                # Both the games catalogue and the relay's chat stream wait on it.
                if peer.phase in ("head", "body"):
                    if not (peer.asked("/games") and peer.asked("/twitch/api/stream")):
                        left.append(f"maker (asked {peer.paths})")
                elif peer.count() < 2:
                    left.append(f"maker ({peer.count()} of 2 connections)")
            elif peer.count() == 0:
                left.append(name)
        return left

    def start(self):
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.program = base.Program(self.home, environment={
            "ZT_TEST_ENDPOINTS": self.endpoints,
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
        self.cleanups.append(self.program.stop)
        return self.program

    def wait_until_stalled(self):
        self.test.assertIsNotNone(base.shown_window(self.program.pid), self.program.output())
        reached = base.until(lambda: not self.missing())
        self.test.assertTrue(reached, f"not reached in the {self.phase} row: {self.missing()}\n"
                                      + self.program.output())

    def quit(self, how):
        return HangingWorld.quit(self, how)

    def close(self):
        for cleanup in reversed(self.cleanups):
            cleanup()


def check_ended(test, world, how, took, label, printed=False):
    """Exit 0 within the limit, no sanitizer report; the seconds go to stderr for the record."""
    check_program_ended(test, world.program, how, took, label, printed)


def check_program_ended(test, program, how, took, label, printed=False):
    """check_ended for a program started without a world."""
    output = program.output()
    if not printed:
        print(f"quit {label} {how}: " + ("did not end" if took is None else f"{took:.2f} s"), file=sys.stderr)
    test.assertIsNotNone(took, f"{label}: the program did not end\n" + output)
    test.assertEqual(program.process.returncode, 0, f"{label}\n" + output)
    test.assertLess(took, EXIT_LIMIT, f"{label}\n" + output)
    for report in ("Sanitizer", "runtime error:"):
        test.assertNotIn(report, output, label)


class QuitStallTest(HomeTestCase):
    """Each phase's row: every service stalled there in one start, and beside it (a second start in
    a home of its own, at the same time) Twitch's identity host, whose renewal a refused token
    reaches; the "dns" row has one start, every name asked of a server that never answers. Both
    quits end within the limit with no key down."""

    home_prefix = "zt-stall-"

    def row(self, phase, how):
        everything = [name for name, _ in STALLED_SERVICES]
        worlds = {phase: everything}
        if phase != "dns":
            worlds[phase + "/id"] = ["id"]
        started = {}
        for label, services in worlds.items():
            home = os.path.join(self.home, label.replace("/", "-"))
            os.makedirs(home)
            world = StallWorld(self, home, phase, services)
            self.addCleanup(world.close)
            world.start()
            started[label] = world
        for world in started.values():
            world.wait_until_stalled()
        took = {}

        def quit(label):
            took[label] = started[label].quit(how)

        quits = [threading.Thread(target=quit, args=(label,)) for label in started]
        for thread in quits:
            thread.start()
        for thread in quits:
            thread.join()
        for label, world in started.items():
            print(f"quit {label} {how}: " + ("did not end" if took[label] is None else f"{took[label]:.2f} s"),
                  file=sys.stderr)
        for label, world in started.items():
            check_ended(self, world, how, took[label], label, printed=True)
        self.assertEqual(x_keys_down(), set(), "a key is still held down")


for _phase in (*PHASES, "dns"):
    for _how in ("tray", "sigterm"):
        setattr(QuitStallTest, f"test_{_phase}_{_how}",
                lambda self, phase=_phase, how=_how: self.row(phase, how))


# ---- What happens during the end ------------------------------------------------------------------
# X key codes (evdev + 8) of the keys the late work would press.
KEY_B, KEY_D, KEY_R = 56, 40, 27
REDEMPTION_TYPE = "channel.channel_points_custom_reward_redemption.add"
# The channel-points PATCHes: the settling of one redemption, and the rewards' own (their pause).
REDEMPTIONS_PATH = "/helix/channel_points/custom_rewards/redemptions"
REWARDS_PATH = "/helix/channel_points/custom_rewards"


def pointer_control():
    """The core pointer's acceleration and threshold as xset reports them ("2/1 4")."""
    out = subprocess.run(["xset", "q"], capture_output=True, text=True, timeout=30).stdout
    for line in out.splitlines():
        if "acceleration:" in line:
            parts = line.split()
            return f"{parts[1]} {parts[3]}"
    return None


class KeyWatcher:
    """xev's window with the input focus: the X key codes of every press it was sent."""

    def __init__(self, test):
        self.process = subprocess.Popen(["xev", "-event", "keyboard", "-name", "zt-end-game"],
                                        stdout=subprocess.PIPE, text=True, errors="replace")
        self.lines = []
        threading.Thread(target=lambda: [self.lines.append(line) for line in self.process.stdout],
                         daemon=True).start()
        found = subprocess.run(["timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^zt-end-game$"], capture_output=True, text=True).stdout.split()
        test.assertTrue(found, "xev's window never showed")
        self.window = found[0]

    def focus(self):
        return base.until(lambda: subprocess.run(["xdotool", "windowactivate", self.window], capture_output=True)
                          and subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                             text=True).stdout.strip() == self.window)

    def pressed(self):
        text = "".join(self.lines)
        return {int(code) for code in re.findall(r"KeyPress event.*?keycode (\d+) ", text, re.S)}

    def stop(self):
        self.process.kill()
        self.process.wait()


class EndWorld:
    """The program with Twitch (the fake, every request noted), EventSub (the peer), the donation
    feed (socket.io) and the bridge all working, and effects under way when Quit comes: a mouse-speed
    change, a key held by an action that keeps the queue busy, and a redemption queued behind it.
    `stall_patch`: every redemption PATCH hangs (a Twitch that stops answering its settlings)."""

    def __init__(self, test, home, stall_patch=False):
        self.test, self.home = test, home
        self.cleanups = []
        self.program = None
        work = tempfile.mkdtemp(prefix="end-", dir=home)
        self.twitch_log = os.path.join(work, "twitch.jsonl")
        env = dict(os.environ, ZT_FAKE_TWITCH_ALL=self.twitch_log)
        if stall_patch:
            env["ZT_FAKE_TWITCH_STALL"] = "PATCH " + REDEMPTIONS_PATH
        self.twitch = LinePeer([os.environ["ZT_FAKE_TWITCH"], os.path.join(work, "rewards.jsonl"), "42", "a1"], env)
        self.cleanups.append(self.twitch.stop)
        ready = json.loads(base.until(lambda: next((line for line in list(self.twitch.lines)
                                                    if line.startswith("{")), None)))
        self.eventsub = LinePeer(["/usr/bin/python3", os.path.join(PEERS, "eventsub_peer.py"), "--tls",
                                  tempfile.mkdtemp(prefix="eventsub-", dir=work)])
        self.cleanups.append(self.eventsub.stop)
        eventsub_port, eventsub_ca = self.eventsub.value("PORT"), self.eventsub.value("CA")
        test.assertTrue(eventsub_port and eventsub_ca, "the EventSub peer did not start (python3-websockets?)")
        self.feed = LinePeer(["/usr/bin/node", os.path.join(PEERS, "socketio_server.cjs"), "--tls",
                              tempfile.mkdtemp(prefix="feed-", dir=work)])
        self.cleanups.append(self.feed.stop)
        feed_port, feed_ca = self.feed.value("PORT"), self.feed.value("CA")
        test.assertTrue(feed_port and feed_ca, "the donation feed did not start (npm ci?)")

        bundle = os.path.join(work, "roots.pem")
        with open(bundle, "w") as out:
            for root in (ready["ca_file"], eventsub_ca, feed_ca):
                with open(root) as f:
                    out.write(f.read().strip() + "\n")
        self.endpoints = os.path.join(work, "endpoints.json")
        with open(self.endpoints, "w") as f:
            json.dump({"twitch_id_url": ready["id_url"], "twitch_helix_url": ready["helix_url"],
                       "twitch_eventsub_url": f"wss://127.0.0.1:{eventsub_port}/ws",
                       "twitch_irc_url": f"wss://{NOWHERE}/", "maker_service_url": "https://" + NOWHERE,
                       "update_url": f"https://{NOWHERE}/stream/latest.json", "maker_web_host": NOWHERE,
                       "donation_alerts_host": "localhost", "donation_alerts_port": int(feed_port),
                       "ca_file": bundle, "gsi_port": base.free_port()}, f)

        # The shared keyring, for the bridge to publish itself in.
        self.maker_dir = os.path.join(home, "data", "ZAV")
        os.makedirs(self.maker_dir, exist_ok=True)
        self.seal_key = os.urandom(32)
        with open(os.open(os.path.join(self.maker_dir, ".seal-key"), os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
            f.write(self.seal_key)
        with open(os.path.join(self.maker_dir, "keyring.json"), "w") as f:
            json.dump({"entries": {}, "v": 1}, f)

        def points(action_id, code, title):
            return {"id": action_id, "enabled": True, "code": code, "points_on": True,
                    "reward": {"id": "", "title": title, "cost": 100}}

        self.config = os.path.join(home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(self.config), mode=0o700, exist_ok=True)
        with open(self.config, "w") as f:
            json.dump({
                "kill_hotkey": "", "tutor": {"done": {}, "off": True}, "game": "", "game_exe": "", "gap_ms": 0,
                "token": "widget-token",
                "tts": {"enabled": False, "toggle_hotkey": "", "skip_hotkey": ""},
                "music": {"enabled": False},
                "twitch_auth": {"access": "a1", "refresh": "r1", "broadcaster_id": "42", "login": "streamer",
                                "shared": False,
                                "scopes": ["channel:read:redemptions", "channel:manage:redemptions",
                                           "moderator:read:followers", "user:write:chat", "chat:read"]},
                "ai": {"custom": [
                    # Run by the bridge before Quit: H held for a minute (the queue stays busy), and the
                    # pointer slowed for a minute.
                    {"id": "hold", "enabled": True, "code": "KeyH", "hold_s": 60},
                    {"id": "speed", "enabled": True, "code": "", "extra": [
                        {"kind": "mouse_speed", "speed": 1, "seconds": 60}]},
                    # What arrives after Quit: the bridge's rule, a donation of 300, a redemption.
                    {"id": "late-b", "enabled": True, "code": "KeyB"},
                    {"id": "late-d", "enabled": True, "code": "KeyD", "amount_on": True, "min_amount": 300},
                    points("late-r", "KeyR", "Late"),
                    # Queued behind the held key when Quit comes.
                    points("jump", "KeyJ", "Jump"),
                    # Fired just before Quit, its fulfilment answered 503 (QuitSettleTest).
                    points("fire", "KeyF", "Fire"),
                    # No steps: its redemption is refunded at once, which shows the ones before it
                    # have been taken.
                    points("probe", "", "Probe"),
                    # Runs when Quit comes: K held for 1.5 s (QuitRefundTest).
                    dict(points("run", "KeyK", "Run"), hold_s=1.5),
                ]},
            }, f)
        self.redemptions = 0

    # -- what the peers saw --
    def twitch_requests(self, method, path):
        try:
            with open(self.twitch_log) as f:
                seen = [json.loads(line) for line in f if line.strip()]
        except (OSError, ValueError):
            return []
        return [r for r in seen if r["method"] == method and r["path"] == path]

    def settled(self, redemption_id, status=None):
        for request in self.twitch_requests("PATCH", REDEMPTIONS_PATH):
            query = request.get("query") or ""
            if f"id={redemption_id}" in query.split("&") or f"id={redemption_id}" in query:
                if status is None or status in (request.get("body") or ""):
                    return True
        return False

    def reward_ids(self):
        try:
            with open(self.config) as f:
                actions = json.load(f)["ai"]["custom"]
        except (OSError, ValueError, KeyError):
            return None
        ids = {a["id"]: (a.get("reward") or {}).get("id") for a in actions if a.get("points_on")}
        return ids if all(ids.values()) else None

    def bridge_entry(self):
        return HangingWorld.bridge_entry(self)

    def bridge_call(self, tool, args):
        bridge = self.bridge
        try:
            return BridgeCaller.call(bridge_shim(bridge), tool, args)
        except (OSError, http.client.HTTPException):
            return None  # a bridge that is going may refuse or cut the call

    def redeem(self, action_id):
        self.redemptions += 1
        number = self.redemptions
        event = {"id": f"red-{action_id}-{number}", "broadcaster_user_id": "42", "user_id": "7", "user_login": "ann",
                 "user_name": "Ann", "user_input": "", "status": "unfulfilled",
                 "reward": {"id": self.rewards[action_id], "title": action_id, "cost": 100}}
        message = {"metadata": {"message_id": f"n-{number}", "message_type": "notification",
                                "subscription_type": REDEMPTION_TYPE},
                   "payload": {"subscription": {"type": REDEMPTION_TYPE}, "event": event}}
        self.eventsub.send("send " + json.dumps(message))
        return event["id"]

    def donate(self, amount):
        alert = json.dumps({"alert_type": 1, "id": 900 + int(amount), "username": "Dima",
                            "amount": f"{amount:.2f}", "currency": "RUB", "message": ""})
        self.feed.send(json.dumps({"emit": "donation", "args": [alert]}))

    # -- the run --
    def start(self):
        test = self.test
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.program = base.Program(self.home, environment={
            "ZT_TEST_ENDPOINTS": self.endpoints,
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
        program = self.program
        self.cleanups.append(program.stop)
        test.assertIsNotNone(base.shown_window(program.pid), program.output())
        # The rewards made on Twitch, their ids in the settings; EventSub subscribed; the feed joined.
        self.rewards = base.until(self.reward_ids)
        test.assertTrue(self.rewards, program.output())
        test.assertTrue(base.until(lambda: self.eventsub.has("CONNECTED 1")), program.output())
        self.eventsub.send("send " + json.dumps({
            "metadata": {"message_id": "w-1", "message_type": "session_welcome"},
            "payload": {"session": {"id": "S1", "keepalive_timeout_seconds": 60}}}))
        test.assertTrue(base.until(lambda: self.twitch_requests("POST", "/helix/eventsub/subscriptions")),
                        program.output())
        test.assertTrue(base.until(lambda: self.feed.has("JOIN 1 widget-token minor")), program.output())
        self.bridge = base.until(self.bridge_entry)
        test.assertTrue(self.bridge, program.output())
        return program

    def quit(self, how, requested=None):
        return HangingWorld.quit(self, how, requested)

    def close(self):
        for cleanup in reversed(self.cleanups):
            cleanup()


def bridge_shim(bridge):
    """What BridgeCaller.call reads of its object: the bridge's port and key."""
    class Shim:
        port, key = bridge["port"], bridge["key"]
    return Shim()


class QuitEndTest(HomeTestCase):
    """Quit while effects run and work is queued: what arrives after it presses nothing, the pointer
    speed comes back, the queued redemption is refunded, and the end is within the limit."""

    home_prefix = "zt-end-"

    def check(self, how):
        world = EndWorld(self, self.home)
        self.addCleanup(world.close)
        program = world.start()
        keys = KeyWatcher(self)
        self.addCleanup(keys.stop)
        self.assertTrue(keys.focus(), "xev's window did not take the focus")
        before = pointer_control()
        self.assertIsNotNone(before, "xset reports no pointer control")

        self.assertIsNotNone(world.bridge_call("run_rule", {"id": "speed"}), program.output())
        self.assertTrue(base.until(lambda: pointer_control() != before), f"the pointer speed stayed {before}")
        self.assertIsNotNone(world.bridge_call("run_rule", {"id": "hold"}), program.output())
        self.assertTrue(base.until(lambda: KEY_H in (x_keys_down() or set())), program.output())
        queued = world.redeem("jump")
        probe = world.redeem("probe")
        self.assertTrue(base.until(lambda: world.settled(probe, "CANCELED")), program.output())
        self.assertFalse(world.settled(queued), "the queued redemption was settled before the end")

        pauses_before = len(world.twitch_requests("PATCH", REWARDS_PATH))
        ended = {}
        quitting = threading.Thread(target=lambda: ended.update(took=world.quit(how)))
        quitting.start()
        # The rewards' pause is the end under way: from here on nothing may start.
        began = base.until(lambda: len(world.twitch_requests("PATCH", REWARDS_PATH)) > pauses_before, 30)
        late = None
        if began:
            world.bridge_call("run_rule", {"id": "late-b"})
            world.donate(300)
            late = world.redeem("late-r")
        quitting.join()
        self.assertTrue(began, "the end paused no reward\n" + program.output())
        # Each of these is its own fault: all of them are told at once.
        faults = []
        try:
            check_ended(self, world, how, ended.get("took"), "end")
        except AssertionError as e:
            faults.append(str(e).split("\n", 1)[0])
        if pressed_late := keys.pressed() & {KEY_B, KEY_D, KEY_R}:
            faults.append(f"work that arrived after Quit pressed X key codes {sorted(pressed_late)} "
                          "(B 56, D 40, R 27)")
        if (after := pointer_control()) != before:
            faults.append(f"the pointer speed was left at {after}, not put back to {before}")
        if not world.settled(queued, "CANCELED"):
            faults.append("the queued redemption was not refunded")
        if late and not world.settled(late, "CANCELED"):
            faults.append("the redemption that arrived after Quit was not refunded")
        if down := x_keys_down():
            faults.append(f"X key codes {sorted(down)} are still held down")
        self.assertEqual(faults, [], program.output())

    def test_the_tray_quit_mid_effects(self):
        self.check("tray")

    def test_sigterm_mid_effects(self):
        self.check("sigterm")


class QuitSettleTest(HomeTestCase):
    """What the end owes Twitch: a fulfilment Twitch answered 503 just before Quit is tried again,
    and settled, within the end."""

    home_prefix = "zt-settle-"

    def test_a_fulfil_answered_503_just_before_sigterm_is_tried_again_within_the_end(self):
        world = EndWorld(self, self.home)
        self.addCleanup(world.close)
        program = world.start()
        sets = sum(1 for line in list(world.twitch.lines) if line == "SET")
        world.twitch.send("patches 503")
        self.assertTrue(base.until(lambda: sum(1 for line in list(world.twitch.lines) if line == "SET") > sets))

        def fulfils(redemption):
            return [r for r in world.twitch_requests("PATCH", REDEMPTIONS_PATH)
                    if f"id={redemption}" in (r.get("query") or "").split("&")
                    and "FULFILLED" in (r.get("body") or "")]

        fired = world.redeem("fire")
        self.assertTrue(base.until(lambda: fulfils(fired)), program.output())
        took = world.quit("sigterm")
        check_ended(self, world, "sigterm", took, "a fulfilment answered 503")
        self.assertEqual(len(fulfils(fired)), 2, "the fulfilment was not tried again\n" + program.output())


# X key code of K (evdev 37 + 8): the key the running redemption holds.
KEY_K = 45


class QuitRefundTest(HomeTestCase):
    """What Twitch is owed at the end, through the program's own EventSub session: a redemption that
    arrives while the end is still under way is refunded and presses nothing, however many come, and
    the one that runs when Quit comes is settled."""

    home_prefix = "zt-refund-"

    def settle_statuses(self, world, redemption):
        return {status for r in world.twitch_requests("PATCH", REDEMPTIONS_PATH)
                if f"id={redemption}" in (r.get("query") or "").split("&")
                for status in ("FULFILLED", "CANCELED") if status in (r.get("body") or "")}

    def end_kept_open(self, world, program):
        """A fulfilment answered 503 just before SIGTERM: its second try, 2 s later, keeps the end
        under way (as Twitch trouble does on air)."""
        sets = sum(1 for line in list(world.twitch.lines) if line == "SET")
        world.twitch.send("patches 503")
        self.assertTrue(base.until(lambda: sum(1 for line in list(world.twitch.lines) if line == "SET") > sets))
        fired = world.redeem("fire")
        self.assertTrue(base.until(lambda: self.settle_statuses(world, fired)), program.output())

    def sigterm_then(self, world, sends):
        """SIGTERM, then each (seconds after it, redemptions) sent while the process still lives;
        the seconds to the process's end and the redemptions sent."""
        sent, dead = [], []

        def send_late():
            start = time.monotonic()
            for after, count in sends:
                time.sleep(max(0.0, start + after - time.monotonic()))
                if world.program.process.poll() is not None:
                    dead.append(after)
                    return
                sent.extend(world.redeem("late-r") for _ in range(count))
        sender = threading.Thread(target=send_late)
        took = world.quit("sigterm", requested=sender.start)
        sender.join()
        self.assertEqual(dead, [], "the end was over before the redemptions were sent\n" + world.program.output())
        return took, sent

    def check_refunded(self, world, keys, took, sent, label):
        faults = []
        try:
            check_ended(self, world, "sigterm", took, label)
        except AssertionError as e:
            faults.append(str(e).split("\n", 1)[0])
        if KEY_R in keys.pressed():
            faults.append("a redemption that arrived during the end pressed its key")
        unsettled = [r for r in sent if self.settle_statuses(world, r) != {"CANCELED"}]
        if unsettled:
            faults.append(f"{len(unsettled)} of {len(sent)} redemptions sent during the end were not refunded")
        self.assertEqual(faults, [], world.program.output())

    def start(self):
        world = EndWorld(self, self.home)
        self.addCleanup(world.close)
        program = world.start()
        keys = KeyWatcher(self)
        self.addCleanup(keys.stop)
        self.assertTrue(keys.focus(), "xev's window did not take the focus")
        return world, program, keys

    def test_redemptions_sent_0_3_and_1_5_s_after_sigterm_are_refunded_and_never_pressed(self):
        world, program, keys = self.start()
        self.end_kept_open(world, program)
        took, sent = self.sigterm_then(world, [(0.3, 1), (1.5, 1)])
        self.check_refunded(world, keys, took, sent, "redemptions during the end")

    def test_a_flood_of_100_redemptions_during_the_end_is_all_refunded(self):
        world, program, keys = self.start()
        self.end_kept_open(world, program)
        took, sent = self.sigterm_then(world, [(0.3, 100)])
        self.check_refunded(world, keys, took, sent, "a flood during the end")

    def test_the_redemption_running_at_sigterm_is_fulfilled_or_refunded(self):
        world, program, keys = self.start()
        running = world.redeem("run")
        self.assertTrue(base.until(lambda: KEY_K in (x_keys_down() or set())), program.output())
        queued = [world.redeem("jump") for _ in range(4)]
        took = world.quit("sigterm")
        check_ended(self, world, "sigterm", took, "a redemption running at SIGTERM")
        self.assertIn(self.settle_statuses(world, running), ({"FULFILLED"}, {"CANCELED"}),
                      "the running redemption got no status\n" + program.output())
        self.assertEqual([self.settle_statuses(world, r) for r in queued], [{"CANCELED"}] * 4, program.output())


def lock_attempts(path):
    """A check that waits (PATIENCE at most) until someone opens `path` from now on: each try of the
    keyring's lock opens its file. Seen through inotify, as the attempt is too short to catch."""
    import ctypes
    import select
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(path), 0x20) < 0:  # IN_OPEN
        raise OSError(ctypes.get_errno(), "inotify")

    def opened():
        try:
            return bool(select.select([fd], [], [], base.PATIENCE)[0])
        finally:
            os.close(fd)
    return opened


class QuitLockTest(HomeTestCase):
    """SIGTERM while set-up waits for the shared keyring's lock, which another of the maker's
    programs holds: the wait ends at once, the process ends within the limit, and the Twitch sign-in
    stays as it was."""

    home_prefix = "zt-lock-"

    def test_sigterm_during_the_keyring_lock_wait_of_the_start(self):
        home = self.home
        maker_dir = os.path.join(home, "data", "ZAV")
        os.makedirs(maker_dir, exist_ok=True)
        with open(os.open(os.path.join(maker_dir, ".seal-key"), os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
            f.write(os.urandom(32))
        with open(os.path.join(maker_dir, "keyring.json"), "w") as f:
            json.dump({"entries": {}, "v": 1}, f)
        lock_file = os.path.join(maker_dir, "keyring.lock")
        holder = LinePeer(["/usr/bin/python3", "-c",
                           "import fcntl, sys\n"
                           f"f = open({lock_file!r}, 'a')\n"
                           "fcntl.flock(f, fcntl.LOCK_EX)\n"
                           "print('LOCKED', 1, flush=True)\n"
                           "sys.stdin.read()\n"])
        self.addCleanup(holder.stop)
        self.assertTrue(holder.value("LOCKED"), "the lock holder did not start")

        config = os.path.join(home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700, exist_ok=True)
        auth = {"access": "a1", "refresh": "r1", "broadcaster_id": "42", "login": "streamer", "shared": False,
                "scopes": ["channel:read:redemptions", "channel:manage:redemptions"]}
        with open(config, "w") as f:
            json.dump({"kill_hotkey": "", "tutor": {"done": {}, "off": True},
                       "tts": {"toggle_hotkey": "", "skip_hotkey": ""}, "twitch_auth": auth}, f)
        endpoints = os.path.join(home, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"twitch_id_url": "https://" + NOWHERE, "twitch_helix_url": f"https://{NOWHERE}/helix/",
                       "twitch_eventsub_url": f"wss://{NOWHERE}/ws", "twitch_irc_url": f"wss://{NOWHERE}/",
                       "maker_service_url": "https://" + NOWHERE, "update_url": f"https://{NOWHERE}/latest.json",
                       "maker_web_host": NOWHERE, "donation_alerts_host": "127.0.0.1",
                       "donation_alerts_port": 9}, f)
        opened = lock_attempts(lock_file)
        asan = os.environ.get("ASAN_OPTIONS", "")
        program = base.Program(home, environment={"ZT_TEST_ENDPOINTS": endpoints,
                                                  "ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
        self.addCleanup(program.stop)

        self.assertTrue(opened(), "the start never tried the keyring's lock\n" + program.output())
        started = time.monotonic()
        program.process.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=base.PATIENCE)
            took = time.monotonic() - started
        except subprocess.TimeoutExpired:
            took = None
        check_program_ended(self, program, "sigterm", took, "in the keyring lock wait")
        with open(config) as f:
            kept = json.load(f).get("twitch_auth") or {}
        self.assertEqual(kept.get("broadcaster_id"), "42", "the sign-in was not kept")
        self.assertTrue(kept.get("access"), "the sign-in's token went")


class UpdateWorld:
    """An update announced by a manifest over TLS and its signed installer coming at a crawl: the
    streamer has pressed Update and the download is under way. `release()` lets the rest of the
    installer through at once, as a download that ends during the program's end would."""

    def __init__(self, test, home):
        self.test, self.home = test, home
        self.cleanups = []
        self.program = None
        work = tempfile.mkdtemp(prefix="update-", dir=home)

        def run(*args):
            subprocess.run(args, check=True, capture_output=True, cwd=work, timeout=60)

        ca, cert, key = base.make_certificates(work)
        self.argv_file = os.path.join(work, "argv.txt")
        installer = os.path.join(work, "installer.sh")
        with open(installer, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {self.argv_file}\nexit 0\n# {'x' * 200000}\n")
        with open(installer, "rb") as f:
            body = f.read()
        run("minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec")
        run("minisign", "-S", "-s", "key.sec", "-m", installer, "-x", "installer.minisig", "-t", "version:9.9.9")
        with open(os.path.join(work, "installer.minisig"), "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(os.path.join(work, "key.pub")) as f:
            public_key = f.read()

        self.released = threading.Event()
        self.downloading = threading.Event()
        world = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def send(self, data, content_type="application/json"):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                try:
                    if self.path == "/stream/latest.json":
                        return self.send(json.dumps({"version": "9.9.9", "notes": "- Faster", "platforms": {
                            "linux-x86_64": {"url": world.url + "/installer.sh", "signature": signature}}}).encode())
                    if self.path == "/stream/history.json":
                        return self.send(b'[{"version":"9.9.9","date":"2025-04-01","summary":"s","changes":[]}]')
                    if self.path == "/installer.sh":
                        self.send_response(200)
                        self.send_header("Content-Type", "application/octet-stream")
                        self.send_header("Content-Length", str(len(body)))
                        self.end_headers()
                        sent = 0
                        # A crawl until released, then the rest at once.
                        while sent < len(body) - 1 and not world.released.wait(0.1):
                            self.wfile.write(body[sent:sent + 256])
                            self.wfile.flush()
                            sent += 256
                            world.downloading.set()
                        self.wfile.write(body[sent:])
                        return
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                except OSError:
                    pass  # the program went without it

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        host = f"127.0.0.1:{self.server.server_address[1]}"
        self.url = "https://" + host
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.cleanups.append(self.stop_server)
        self.endpoints = os.path.join(work, "endpoints.json")
        with open(self.endpoints, "w") as f:
            json.dump({"update_url": self.url + "/stream/latest.json", "update_public_key": public_key,
                       "ca_file": ca, "maker_web_host": host, "maker_service_url": "https://" + NOWHERE,
                       "twitch_irc_url": f"wss://{NOWHERE}/", "twitch_eventsub_url": f"wss://{NOWHERE}/ws",
                       "twitch_id_url": "https://" + NOWHERE, "twitch_helix_url": f"https://{NOWHERE}/helix/",
                       "gsi_port": base.free_port()}, f)
        base.write_shared_settings(os.path.join(home, "data", "ZAV"), base.THEMES[0])

    def stop_server(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()

    def start(self):
        """The program, the update announced and its download under way."""
        test = self.test
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.program = program = base.Program(self.home, environment={
            "ZT_TEST_ENDPOINTS": self.endpoints, "ZT_TRACE_COMMANDS": "1",
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
        self.cleanups.append(program.stop)
        window = base.shown_window(program.pid)
        test.assertIsNotNone(window, program.output())
        # The first check comes 8 s after the start; then the strip offers the update.
        test.assertTrue(base.until(lambda: program.printed("command update_state")), program.output())
        # "Update" is the strip's last button, at its right end under the title bar; a click before
        # the page has laid the strip out is lost, so it is clicked until the install is asked for.
        for _ in range(40):
            geometry = base.geometry(window)
            if geometry:
                x, y, width, _ = geometry
                subprocess.run(["xdotool", "mousemove", str(x + width - 40), str(y + 72), "click", "1"],
                               check=True)
            if base.until(lambda: program.printed("command update_install"), 3):
                break
        test.assertTrue(program.printed("command update_install"), program.output())
        test.assertTrue(self.downloading.wait(base.PATIENCE), program.output())
        return program

    def quit(self, how):
        # The download ends right after the request, during the program's end.
        return HangingWorld.quit(self, how, requested=self.released.set)

    def installer_started(self):
        # The installer runs apart from the program, which may have ended the moment it started it.
        return base.until(lambda: os.path.exists(self.argv_file), 3) is not None

    def close(self):
        for cleanup in reversed(self.cleanups):
            cleanup()


class QuitUpdateTest(HomeTestCase):
    """Quit while an update downloads: the end is within the limit and no installer starts, even
    when the download finishes during it."""

    home_prefix = "zt-update-end-"

    def test_quit_during_an_update_download(self):
        world = UpdateWorld(self, self.home)
        self.addCleanup(world.close)
        world.start()
        took = world.quit("tray")
        check_ended(self, world, "tray", took, "update")
        self.assertFalse(world.installer_started(), "the installer started after Quit")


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


def bench_world(row, case, home):
    """One start of a benchmark row, under way: the world to quit."""
    if row == "today":
        world = HangingWorld(case, home)
        world.start()
    elif row in ("donations", "irc", "eventsub"):
        # Silent in the TLS handshake: the connection is made and the ClientHello never answered.
        world = StallWorld(case, home, "tls", [row])
        world.start()
        world.wait_until_stalled()
    elif row == "update":
        world = UpdateWorld(case, home)
        world.start()
    elif row == "patch":
        # A redemption's key pressed, and Twitch never answering its fulfilment.
        world = EndWorld(case, home, stall_patch=True)
        world.start()
        settled = world.redeem("jump")
        case.assertTrue(base.until(lambda: world.settled(settled)), world.program.output())
    else:
        raise ValueError(f"no benchmark row {row}")
    return world


BENCH_ROWS = ("today", "donations", "irc", "eventsub", "update", "patch")


def bench(runs, rows):
    """Per row, seconds from Quit (the tray's, every other run SIGTERM) to the end of the process."""

    class Bench(unittest.TestCase):
        def runTest(self):
            pass

    case = Bench()
    results = {}
    for row in rows:
        times = []
        for i in range(runs):
            home = tempfile.mkdtemp(prefix="zt-exit-bench-")
            world = None
            try:
                world = bench_world(row, case, home)
                took = world.quit("tray" if i % 2 == 0 else "sigterm")
                if took is None:
                    print(f"{row} run {i + 1}: the program did not end", file=sys.stderr)
                    took = float("inf")
                else:
                    print(f"{row} run {i + 1}: {took:.2f} s", file=sys.stderr)
                times.append(took)
            except (AssertionError, OSError, subprocess.SubprocessError) as e:
                print(f"{row} run {i + 1}: not set up: {e}", file=sys.stderr)
            finally:
                if world is not None:
                    world.close()
                shutil.rmtree(home, ignore_errors=True)
        results[row] = times
        if times:
            print(f"exit_time row={row} runs={len(times)} min={min(times):.2f}s "
                  f"median={statistics.median(times):.2f}s max={max(times):.2f}s", flush=True)
        else:
            print(f"exit_time row={row} runs=0", flush=True)
    return 0 if all(results.values()) else 1


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "bench":
        base.PROGRAM, base.PEER = sys.argv[3], sys.argv[4]
        sys.exit(bench(int(sys.argv[2]), sys.argv[5:] or BENCH_ROWS))
    base.PROGRAM, base.PEER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
