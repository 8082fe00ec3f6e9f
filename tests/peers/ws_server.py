#!/usr/bin/env python3
"""A WebSocket peer for the client tests, on Python's `websockets` (an independent implementation).

Prints "PORT <n>" once listening on 127.0.0.1 (and "CA <file>" with --tls DIR, after making a
throw-away certificate authority and a server certificate for localhost/127.0.0.1 in DIR).
Behaviour per received text message:
  "close:<code>"  closes with that code
  "ping"          sends a ping, then "pinged"
  "frag"          sends "hello world" in three fragments
  "big:<n>"       sends a text of n bytes
  "drop"          drops the TCP connection without a close frame
  anything else   echoed back; binary messages are echoed too
Exits when its standard input closes.
"""
import asyncio
import os
import ssl
import subprocess
import sys

import websockets


def make_ca(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt,
        "-days", "2", "-subj", "/CN=tiller test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
        "-days", "2", "-extfile", ext)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    return ctx, ca_crt


async def handler(ws, path=None):
    async for message in ws:
        if isinstance(message, bytes):
            await ws.send(message)
        elif message.startswith("close:"):
            await ws.close(code=int(message[6:]), reason="bye")
            return
        elif message == "ping":
            await ws.ping(b"p")
            await ws.send("pinged")
        elif message == "frag":
            await ws.send(iter(["hello", " ", "world"]))
        elif message.startswith("big:"):
            await ws.send("x" * int(message[4:]))
        elif message == "drop":
            ws.transport.abort()
            return
        else:
            await ws.send(message)


async def main():
    ctx = None
    if len(sys.argv) == 3 and sys.argv[1] == "--tls":
        ctx, ca = make_ca(sys.argv[2])
        print("CA", ca, flush=True)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        print("PORT", port, flush=True)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
