#!/usr/bin/env python3
"""The chat-moderation program's bridge for the chat-river tests, on python3-aiohttp: one plain
HTTP port on 127.0.0.1 serving the WebSocket event stream /v1/events and POST /v1/call.

Usage: corvel_peer.py KEY. Prints "PORT <n>", then:
  "CONNS <count>"   for every request to /v1/events (refused ones too)
  "HEADERS <json>"  the names of its request headers, in the order they came
  "AUTH ok|bad"     whether its Authorization was "Bearer KEY" (a bad one is answered 401)
  "LINKED <count>" / "CLOSED <count>"  when an event stream opens / ends
  "CALL <json>"     the body of every POST /v1/call, "CALLAUTH ok|bad" its Authorization
Commands on standard input, one per line:
  send <JSON text>       one text frame with exactly that text, to the newest stream
  close                  a close frame on the newest stream
  drop                   the newest stream's TCP connection cut
  key <KEY>              the key expected from now on
  answer <status> <body> what /v1/call answers from now on (body as given); says "ANSWERS <count>"
Exits when its standard input closes.
"""
import asyncio
import json
import sys

from aiohttp import WSMsgType, web

state = {
    "key": sys.argv[1],
    "conns": 0,
    "answers": 0,
    "linked": 0,
    "closed": 0,
    "current": None,
    "answer": (200, json.dumps({"ok": True, "result": {"ok": True}})),
}


def say(*parts):
    print(*parts, flush=True)


def authorised(request):
    return request.headers.get("Authorization") == "Bearer " + state["key"]


async def events(request):
    state["conns"] += 1
    say("HEADERS", json.dumps([name.decode() for name, _ in request.raw_headers]))
    ok = authorised(request)
    say("AUTH", "ok" if ok else "bad")
    say("CONNS", state["conns"])
    if not ok:
        return web.Response(status=401, text="bad key")
    ws = web.WebSocketResponse(autoping=True, heartbeat=None)
    await ws.prepare(request)
    state["current"] = ws
    state["linked"] += 1
    say("LINKED", state["linked"])
    try:
        async for message in ws:
            if message.type in (WSMsgType.CLOSE, WSMsgType.ERROR):
                break
    finally:
        state["closed"] += 1
        say("CLOSED", state["closed"])
    return ws


async def call(request):
    body = await request.text()
    say("CALLAUTH", "ok" if authorised(request) else "bad")
    say("CALL", json.dumps(json.loads(body), sort_keys=True))
    status, text = state["answer"]
    return web.Response(status=status, text=text, content_type="application/json")


async def command(line):
    ws = state["current"]
    if line.startswith("key "):
        state["key"] = line[4:]
    elif line.startswith("answer "):
        _, status, body = line.split(" ", 2)
        state["answer"] = (int(status), body)
        state["answers"] += 1
        say("ANSWERS", state["answers"])
    elif ws is None:
        return
    elif line.startswith("send "):
        await ws.send_str(line[5:])
    elif line == "close":
        await ws.close()
    elif line == "drop":
        request_transport = ws._req.transport if ws._req is not None else None
        if request_transport is not None:
            request_transport.abort()


async def main():
    app = web.Application()
    app.router.add_get("/v1/events", events)
    app.router.add_post("/v1/call", call)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    say("PORT", site._server.sockets[0].getsockname()[1])
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        await command(line.rstrip("\n"))
    await runner.cleanup()


asyncio.run(main())
