#!/usr/bin/env python3
"""An EventSub WebSocket server for the channel-points tests, on Python's `websockets`.

Usage: eventsub_peer.py --tls DIR. Makes a throw-away certificate authority in DIR, prints
"CA <file>", then "PORT <n>" once listening on 127.0.0.1. For every connection it prints
"CONNECTED <n>" and "PATH_<n> <request path>", and "GONE <n>" when that connection ends.
Commands on standard input, one a line, act on the newest connection:
  send <text>    sends <text> as one text message
  sendto <n> <text>  sends <text> on connection n (counting from 1), the newest or not
  binary <n>     sends n bytes as a binary message
  big <n>        sends a text message of n bytes
  bighead <n>    sends only the head of a text frame announcing n bytes (and a few of them)
  ping           sends a ping; prints "PONGED <k>" (k counting) when its pong arrives
  close          closes with code 1000
  closeto <n>    closes connection n with code 1000, as Twitch closes the old one of a reconnect
  drop           drops the TCP connection without a close frame
Exits when its standard input closes.
"""
import asyncio
import os
import sys
import threading

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_server import make_ca  # noqa: E402

connections = []
pongs = 0


async def handler(ws, path=None):
    if path is None:
        request = getattr(ws, "request", None)
        path = request.path if request is not None else getattr(ws, "path", "")
    connections.append(ws)
    n = len(connections)
    print("CONNECTED", n, flush=True)
    print(f"PATH_{n}", path, flush=True)
    try:
        async for _ in ws:
            pass
    except websockets.ConnectionClosed:
        pass
    finally:
        print("GONE", n, flush=True)


async def command(line):
    global pongs
    if not connections:
        return
    ws = connections[-1]
    verb, _, rest = line.partition(" ")
    if verb == "sendto":
        number, _, rest = rest.partition(" ")
        ws = connections[int(number) - 1]
    elif verb == "closeto":
        ws = connections[int(rest) - 1]
    try:
        if verb in ("send", "sendto"):
            await ws.send(rest)
        elif verb == "binary":
            await ws.send(b"\x01" * int(rest))
        elif verb == "big":
            await ws.send("x" * int(rest))
        elif verb == "bighead":
            # Written past the protocol: a receiver must refuse it by the announced length alone.
            ws.transport.write(bytes([0x81, 127]) + int(rest).to_bytes(8, "big") + b"x" * 16)
        elif verb == "ping":
            waiter = await ws.ping()
            await waiter
            pongs += 1
            print("PONGED", pongs, flush=True)
        elif verb in ("close", "closeto"):
            await ws.close(code=1000, reason="bye")
        elif verb == "drop":
            ws.transport.abort()
    except websockets.ConnectionClosed:
        pass


async def main():
    ctx, ca = make_ca(sys.argv[2])
    print("CA", ca, flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()

    def read_commands():
        for raw in sys.stdin:
            asyncio.run_coroutine_threadsafe(command(raw.rstrip("\n")), loop)
        loop.call_soon_threadsafe(done.set_result, None)

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None) as server:
        print("PORT", server.sockets[0].getsockname()[1], flush=True)
        threading.Thread(target=read_commands, daemon=True).start()
        await done


if __name__ == "__main__":
    asyncio.run(main())
