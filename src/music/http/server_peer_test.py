#!/usr/bin/env python3
"""The page server against outside clients: curl for real HTTP use (Host overrides, ranges, event
streams, posted bodies) and raw sockets for what no polite client sends."""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PEER = sys.argv.pop(1)


class PageServerPeer(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        os.mkdir(os.path.join(self.folder, "media"))
        with open(os.path.join(self.folder, "media", "3.webm"), "wb") as f:
            f.write(bytes(range(256)) * 4)
        with open(os.path.join(self.folder, "state.json"), "w") as f:
            f.write('{"t":"state","items":[{"by":"viewer"}],"current":null}')
        env = dict(os.environ, ZT_KEEP_ALIVE_MS="300")
        self.peer = subprocess.Popen([PEER, self.folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     text=True)
        self.port = int(self.peer.stdout.readline())
        self.base = f"http://127.0.0.1:{self.port}"

    def tearDown(self):
        self.peer.stdin.close()
        self.peer.wait(timeout=10)
        self.peer.stdout.close()

    def curl(self, *args, timeout=30, data=b""):
        # Standard input is always given: a body read from "@-" must not wait on the runner's.
        out = subprocess.run(["curl", "-s", "-i", "--max-time", "20", *args], capture_output=True, timeout=timeout,
                             input=data)
        return out.stdout

    def raw(self, data, wait=3.0):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=wait)
        try:
            if data:
                s.sendall(data)
            got = b""
            while True:
                try:
                    piece = s.recv(65536)
                except (socket.timeout, ConnectionResetError):
                    break
                if not piece:
                    break
                got += piece
            return got
        finally:
            s.close()

    def test_curl_host_ranges_posts(self):
        self.assertIn(b"HTTP/1.1 200 OK", self.curl(f"{self.base}/assets/hello.txt"))
        self.assertIn(b"HTTP/1.1 200 OK", self.curl("-H", f"Host: localhost:{self.port}", f"{self.base}/assets/hello.txt"))
        self.assertIn(b"bad host", self.curl("-H", "Host: 127.0.0.1", f"{self.base}/assets/hello.txt"))
        self.assertIn(b"bad host", self.curl("-H", "Host: example.com", f"{self.base}/assets/hello.txt"))
        ranged = self.curl("-r", "100-199", f"{self.base}/media/3?k=pk")
        self.assertIn(b"206 Partial Content", ranged)
        self.assertIn(b"Content-Range: bytes 100-199/1024", ranged)
        self.assertTrue(ranged.endswith(bytes(range(100, 200))))
        self.assertIn(b"416", self.curl("-r", "2000-", f"{self.base}/media/3?k=pk"))
        whole = self.curl(f"{self.base}/media/3?k=pk")
        self.assertTrue(whole.endswith(bytes(range(256)) * 4))
        answer = self.curl("--data-binary", '{"action":"fail"}', f"{self.base}/control?d=dk")
        self.assertTrue(answer.endswith(b'{"error":"refused","ok":false}'))
        answer = self.curl("--data-binary", '{"action":"next"}', f"{self.base}/control?d=dk")
        self.assertTrue(answer.endswith(b'{"ok":true}'))
        answer = self.curl("--data-binary", "@-", f"{self.base}/player?k=pk")
        self.assertTrue(answer.endswith(b"{}"))
        with open(os.path.join(self.folder, "controls.txt")) as f:
            self.assertEqual(f.read().splitlines(), ['{"action":"fail"}', '{"action":"next"}'])

    def read_until(self, process, wanted, limit=30):
        """What a curl stream printed until every text of `wanted` is in it (or `limit` seconds)."""
        got = b""
        deadline = time.monotonic() + limit
        fd = process.stdout.fileno()
        while not all(w in got for w in wanted) and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                piece = os.read(fd, 65536)
                if not piece:
                    break
                got += piece
        return got

    def test_curl_event_streams(self):
        page = subprocess.Popen(["curl", "-s", "-N", "--max-time", "60", f"{self.base}/events?k=pk"],
                                stdout=subprocess.PIPE)
        dock = subprocess.Popen(["curl", "-s", "-N", "--max-time", "60", f"{self.base}/events?d=dk"],
                                stdout=subprocess.PIPE)
        try:
            # Both are subscribed once each has its first frame: only then is the command sent.
            page_out = self.read_until(page, [b"\n\n"])
            dock_out = self.read_until(dock, [b"\n\n"])
            self.peer.stdin.write('{"t":"cmd","cmd":"play"}\n')
            self.peer.stdin.flush()
            wanted = [b'data: {"t":"cmd","cmd":"play"}\n\n', b":\n\n"]
            page_out += self.read_until(page, wanted)
            dock_out += self.read_until(dock, wanted)
        finally:
            for process in (page, dock):
                process.kill()
                process.wait(timeout=10)
                process.stdout.close()
        self.assertNotIn(b"viewer", page_out)
        self.assertIn(b'data: {"t":"state","items":[{"by":"viewer"}],"current":null}\n\n', dock_out)
        for out in (page_out, dock_out):
            self.assertIn(b'data: {"t":"cmd","cmd":"play"}\n\n', out)
            self.assertIn(b":\n\n", out)  # the keep-alive (shortened for the test)

    def test_raw_malformed_and_oversized(self):
        self.assertEqual(self.raw(b"GET /" + b"a" * 8193 + b" HTTP/1.1\r\n\r\n"), b"")
        self.assertEqual(self.raw(b"GET /assets/hello.txt HTTP/1.1\r\nX: \xc3\x28\r\n\r\n"), b"")
        headers = b"".join(b"X-%d: v\r\n" % i for i in range(65))
        self.assertEqual(self.raw(b"GET /assets/hello.txt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.port + headers + b"\r\n"), b"")
        self.assertEqual(self.raw(b"\xff\xfe GET\r\n\r\n"), b"")
        # A slow sender that stops mid-head is closed by the head limit, unanswered.
        started = time.monotonic()
        self.assertEqual(self.raw(b"GET /assets/hello.txt HTTP/1.1\r\nHo", wait=10), b"")
        self.assertLess(time.monotonic() - started, 8)
        short = self.raw(b"POST /control?d=dk HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 50\r\n\r\nabc" % self.port,
                         wait=10)
        self.assertTrue(short.startswith(b"HTTP/1.1 400 Error"))

    def test_the_connection_cap(self):
        streams = []
        for _ in range(48):
            s = socket.create_connection(("127.0.0.1", self.port))
            s.sendall(b"GET /events?d=dk HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port)
            s.settimeout(3)
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 200 OK"))
            streams.append(s)
        self.assertEqual(self.raw(b"GET /assets/hello.txt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port), b"")
        for s in streams:
            s.close()


if __name__ == "__main__":
    unittest.main()
