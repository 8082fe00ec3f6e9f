#!/usr/bin/env python3
"""A client of the local bridge on Python's own http.client, hmac and `websockets` (independent
implementations), driven by lines on standard input.

Usage: bridge_client.py PORT KEY LABEL
Commands (one per line) and what it prints:
  hello <nonce>   GET /v1/hello?nonce=<nonce>; "HELLO <n> match" (n counts the hellos) when the proof equals Python's
                  HMAC-SHA256 of LABEL + the nonce's first 128 characters keyed with KEY, else
                  "HELLO <status> <body>"
  subscribe       opens /v1/events with the bearer key: "OPEN 1"; every text message then gives
                  "LAST <text>" and then "COUNT <n>", and "ORDERED false" once data.i is not the
                  message's position (for messages that carry one)
  ping            a ping, "PONG <n>" when its pong came
  close           the close handshake: "CLOSED <code>"
Exits when its standard input closes.
"""
import asyncio
import hmac
import hashlib
import http.client
import json
import sys

import websockets

PORT, KEY, LABEL = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def say(key, value):
    print(f"{key} {value}", flush=True)


hellos = 0


def hello(nonce):
    global hellos
    hellos += 1
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    conn.request("GET", "/v1/hello?nonce=" + nonce)
    reply = conn.getresponse()
    body = reply.read().decode()
    expected = hmac.new(KEY.encode(), (LABEL + nonce[:128]).encode(), hashlib.sha256).hexdigest()
    if reply.status == 200 and json.loads(body) == {"proof": expected}:
        say("HELLO", f"{hellos} match")
    else:
        say("HELLO", f"{hellos} {reply.status} {body}")


async def main():
    loop = asyncio.get_running_loop()
    ws = None
    reader = None
    pongs = 0
    count = 0
    say("READY", 1)

    async def read_messages():
        nonlocal count
        ordered = True
        async for message in ws:
            try:
                data = json.loads(message).get("data")
                if ordered and isinstance(data, dict) and "i" in data and data["i"] != count:
                    ordered = False
                    say("ORDERED", "false")
            except ValueError:
                pass
            count += 1
            say("LAST", message)
            say("COUNT", count)

    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        command, _, argument = line.strip().partition(" ")
        if command == "hello":
            await loop.run_in_executor(None, hello, argument)
        elif command == "subscribe":
            ws = await websockets.connect(
                f"ws://127.0.0.1:{PORT}/v1/events",
                extra_headers={"Authorization": "Bearer " + KEY},
                max_size=None,
                ping_interval=None,
            )
            reader = asyncio.ensure_future(read_messages())
            say("OPEN", 1)
        elif command == "ping":
            waiter = await ws.ping()
            await asyncio.wait_for(waiter, 10)
            pongs += 1
            say("PONG", pongs)
        elif command == "close":
            await ws.close()
            say("CLOSED", ws.close_code)


asyncio.run(main())
