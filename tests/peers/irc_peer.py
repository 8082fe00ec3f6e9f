#!/usr/bin/env python3
"""Twitch chat's IRC-over-WebSocket side for the chat tests, on Python's `websockets`, over TLS with
a throw-away certificate authority (the CA code of ws_server.py).

Usage: irc_peer.py DIR. Prints "CA <file>" and "PORT <n>", then for each connection:
  "LOGIN ok" when its first four lines are CAP REQ, PASS with ten upper-case letters,
  NICK justinfan<10000..89999> and JOIN #<channel> (else "LOGIN bad <what came>"),
  "JOIN <#channel>", "CONNS <count of connections so far>", "PONG <rest>" for each PONG line,
  "CLOSED <count>" when a connection ends; a PONG line is printed as JSON.
Commands on standard input, one per line, for the newest connection:
  send <JSON string>   one text frame with exactly that text
  close                a close frame
  drop                 the TCP connection dropped without a close frame
  badutf8              a text frame that is not UTF-8
  big <n>              a PRIVMSG with a text of n bytes
  (nothing sent is silence)
Exits when its standard input closes.
"""
import asyncio
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_server import make_ca  # noqa: E402

import websockets  # noqa: E402

state = {"conns": 0, "closed": 0, "current": None}


def say(*parts):
    print(*parts, flush=True)


async def handler(ws, path=None):
    state["conns"] += 1
    state["current"] = ws
    say("CONNS", state["conns"])
    lines = []
    try:
        async for message in ws:
            if not isinstance(message, str):
                continue
            if len(lines) < 4:
                lines.append(message)
                if len(lines) == 4:
                    ok = (lines[0] == "CAP REQ :twitch.tv/tags twitch.tv/commands"
                          and re.fullmatch(r"PASS [A-Z]{10}", lines[1])
                          and re.fullmatch(r"NICK justinfan\d+", lines[2])
                          and 10000 <= int(lines[2][len("NICK justinfan"):]) <= 89999
                          and lines[3].startswith("JOIN #"))
                    say("LOGIN", "ok" if ok else "bad " + json.dumps(lines))
                    say("JOIN", lines[3][len("JOIN "):])
                continue
            if message.startswith("PONG"):
                say("PONG", json.dumps(message))
    except websockets.ConnectionClosed:
        pass
    finally:
        state["closed"] += 1
        say("CLOSED", state["closed"])


async def command(line):
    ws = state["current"]
    if ws is None:
        return
    if line.startswith("send "):
        await ws.send(json.loads(line[5:]))
    elif line == "close":
        await ws.close()
    elif line == "drop":
        ws.transport.abort()
    elif line == "badutf8":
        # A text frame whose payload is not UTF-8, written past the library, which would refuse it.
        ws.transport.write(b"\x81\x02\xff\xfe")
    elif line.startswith("big "):
        await ws.send(":big!big@big PRIVMSG #c :" + "x" * int(line[4:]))


async def main():
    ctx, ca = make_ca(sys.argv[1])
    say("CA", ca)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None, ping_interval=None) as server:
        say("PORT", server.sockets[0].getsockname()[1])
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                return
            await command(line.rstrip("\n"))


asyncio.run(main())
