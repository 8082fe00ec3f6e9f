#!/usr/bin/env python3
"""A long stream: the program runs for MINUTES (30 by default) with a donation a second from a
DonationAlerts-like feed and five chat lines a second read aloud (Twitch chat's IRC fake, the maker's
speech service answering each with a short sound). The first 10 minutes (a third of a shorter run)
are the warm-up: caches, fonts, the feed filling its 200 rows. The window is shown until half of
the rest has passed and minimised after. Every 5 s it notes each process's PSS (the program, its web
processes) and their mappings; at the end it prints, per process, the growth per hour of the PSS
after the warm-up, shown and minimised.

Beside the PSS it notes the private memory (Private_Clean + Private_Dirty), which pages shared with
other processes do not blur, and the anonymous dirty memory, the footprint a web process itself
counts when it decides to give memory back. SPEED (1 by default) multiplies the event rate, for
quick experiments.

Usage: soak.py <zav-tiller> <zt_x_peer> [minutes] [speed]
Runs on the X server and the session bus bench/soak.sh makes for it; the sounds play into SDL's
dummy output.
"""
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src", "app"))
import program_test as base  # noqa: E402
import quit_test  # noqa: E402

PEERS = os.path.join(HERE, "..", "tests", "peers")
# The page's garbage collection swings its memory by a few MB; samples this close make a 10-minute
# slope sure to a few MB/h.
SAMPLE_S = 5


class MakerService:
    """The maker's web service over TLS: each speech request gets the same short sound, the games
    catalogue is empty, the intent picker picks nothing."""

    def __init__(self, cert, key, sound):
        self.spoken = 0
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def reply(self, status, body, kind="application/json"):
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass

            def do_GET(self):
                self.reply(200, b"[]" if self.path.startswith("/games") else b"{}")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path == "/stream/api/tts":
                    service.spoken += 1
                    return self.reply(200, sound, "audio/mpeg")
                if self.path == "/intent":
                    return self.reply(200, b'{"action":"none","confidence":0.1}')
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

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def tree(pid):
    found = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    found += tree(int(child))
    except OSError:
        pass
    return found


def memory(pid):
    """(name, PSS in MB, mappings, private MB, anonymous dirty MB) of a live process, or None.

    The anonymous dirty memory (anonymous mappings, the heap and the stacks) is what WebKit itself
    counts as a web process's footprint: neither pages shared with other processes nor the frame
    buffers it maps and drops many times a second blur it."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        kb = {"Pss": 0, "Private_Clean": 0, "Private_Dirty": 0}
        maps = 0
        anonymous = False
        anon_kb = 0
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if not parts[0].endswith(":"):
                    maps += 1
                    path = parts[5] if len(parts) > 5 else ""
                    anonymous = path in ("", "[heap]") or path.startswith("[stack")
                elif parts[0][:-1] in kb:
                    kb[parts[0][:-1]] += int(parts[1])
                    if anonymous and parts[0] == "Private_Dirty:":
                        anon_kb += int(parts[1])
        if not maps:
            return None
        private = kb["Private_Clean"] + kb["Private_Dirty"]
        return name, kb["Pss"] / 1024, maps, private / 1024, anon_kb / 1024
    except OSError:
        return None


def slope_per_hour(points):
    """The least-squares slope of [(seconds, MB)] and its standard error, in MB per hour; None for
    fewer than 3 points."""
    if len(points) < 3:
        return None
    n = len(points)
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    den = sum((t - mx) ** 2 for t, _ in points)
    if not den:
        return None
    slope = sum((t - mx) * (v - my) for t, v in points) / den
    residual = sum((v - my - slope * (t - mx)) ** 2 for t, v in points)
    return 3600 * slope, 3600 * (residual / (n - 2) / den) ** 0.5


def main():
    base.PROGRAM, base.PEER = sys.argv[1], sys.argv[2]
    minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    speed = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    total_s = minutes * 60
    warm_s = min(600.0, total_s / 3)
    minimise_s = (warm_s + total_s) / 2
    home = tempfile.mkdtemp(prefix="zt-soak-")
    stops = []
    try:
        work = os.path.join(home, "world")
        os.makedirs(work)
        ca, cert, key = base.make_certificates(work)
        sound_file = os.path.join(work, "beep.mp3")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3",
                        "-ac", "1", "-ar", "24000", "-b:a", "48k", sound_file], check=True, timeout=60)
        with open(sound_file, "rb") as f:
            maker = MakerService(cert, key, f.read())
        stops.append(maker.stop)

        feed_dir = os.path.join(work, "feed")
        os.makedirs(feed_dir)
        feed = quit_test.LinePeer(["/usr/bin/node", os.path.join(PEERS, "socketio_server.cjs"), "--tls", feed_dir])
        stops.append(feed.stop)
        irc_dir = os.path.join(work, "irc")
        os.makedirs(irc_dir)
        irc = quit_test.LinePeer(["/usr/bin/python3", os.path.join(PEERS, "irc_peer.py"), irc_dir])
        stops.append(irc.stop)
        feed_port, feed_ca = feed.value("PORT"), feed.value("CA")
        irc_port, irc_ca = irc.value("PORT"), irc.value("CA")
        if not (feed_port and irc_port):
            sys.exit("soak: the feed or the chat fake did not start (npm ci, python3-websockets)")

        bundle = os.path.join(work, "roots.pem")
        with open(bundle, "w") as out:
            for root in (feed_ca, irc_ca, ca):
                with open(root) as f:
                    out.write(f.read().strip() + "\n")
        endpoints = os.path.join(work, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"donation_alerts_host": "localhost", "donation_alerts_port": int(feed_port),
                       "twitch_irc_url": f"wss://127.0.0.1:{irc_port}/", "twitch_eventsub_url": "wss://127.0.0.1:9/ws",
                       "maker_service_url": maker.url, "ca_file": bundle}, f)

        maker_dir = os.path.join(home, "data", "ZAV")
        os.makedirs(maker_dir)
        seal_key = os.urandom(32)
        with open(os.open(os.path.join(maker_dir, ".seal-key"), os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
            f.write(seal_key)
        with open(os.path.join(maker_dir, "keyring.json"), "w") as f:
            json.dump({"entries": {"zav:account": quit_test.seal(seal_key, {"access": "maker-token"})}, "v": 1}, f)
        with open(os.path.join(maker_dir, "settings.json"), "w") as f:
            json.dump({"asked": True, "lang": "en", "theme": "studio", "theme_asked": True, "updated": 1}, f)
        config = os.path.join(home, "config", "zav-tiller", "config.json")
        os.makedirs(os.path.dirname(config), mode=0o700)
        with open(config, "w") as f:
            json.dump({
                "kill_hotkey": "", "tutor": {"done": {}, "off": True}, "token": "widget-token", "gap_ms": 0,
                "tts": {"enabled": True, "toggle_hotkey": "", "skip_hotkey": "", "channel": "streamer",
                        "commands": [{"id": "t-main", "enabled": True, "trigger": "!tts", "cooldown_s": 0,
                                      "who": {"moderators": True}}]},
                "ai": {"custom": [{"id": "jump", "enabled": True, "amount_on": True, "min_amount": 100,
                                   "code": "F13", "mods": []}]},
            }, f)

        program = base.Program(home, environment={"ZT_TEST_ENDPOINTS": endpoints, "SDL_AUDIODRIVER": "dummy"})
        stops.append(program.stop)
        window = base.shown_window(program.pid)
        if not window:
            sys.exit("soak: no window\n" + program.output())
        if not base.until(lambda: any(line.startswith("JOIN ") for line in list(feed.lines))):
            sys.exit("soak: the program never joined the donation feed\n" + program.output())
        if not base.until(lambda: irc.has("JOIN #streamer")):
            sys.exit("soak: the program never joined the chat\n" + program.output())

        print(f"soak: {minutes:g} min, {speed:g} donation(s) a second and {5 * speed:g} chat lines a second read aloud; "
              f"shown, then minimised from {minimise_s / 60:g} min", flush=True)
        samples = {}  # pid -> [(seconds, pss, maps, name, shown, private, anonymous dirty)]
        began = time.monotonic()
        next_sample = 0.0
        sent = 0
        minimised = False
        while True:
            now = time.monotonic() - began
            if now >= total_s:
                break
            if program.process.poll() is not None:
                sys.exit("soak: the program ended\n" + program.output())
            if not minimised and now >= minimise_s:
                subprocess.run(["xdotool", "windowminimize", window], capture_output=True, timeout=30)
                minimised = True
            if now >= next_sample:
                for pid in tree(program.pid):
                    seen = memory(pid)
                    if seen:
                        samples.setdefault(pid, []).append((now, seen[1], seen[2], seen[0], not minimised, seen[3], seen[4]))
                next_sample += SAMPLE_S
            # Five chat lines a second; every fifth tick a donation as well.
            if now >= sent * 0.2 / speed:
                irc.send("send " + json.dumps(
                    f"@id=m-{sent};user-id=8;mod=1;badges=moderator/1;display-name=Mod :mod!mod@mod.tmi.twitch.tv "
                    f"PRIVMSG #streamer :!tts line {sent} from the moderator"))
                if sent % 5 == 0:
                    alert = json.dumps({"alert_type": 1, "id": 1000 + sent, "username": f"Viewer{sent % 37}",
                                        "amount": "100.00", "currency": "RUB", "message": f"hello number {sent}"})
                    feed.send(json.dumps({"emit": "donation", "args": [alert]}))
                sent += 1
            # Up to the next line or the next sample, whichever comes first: at a slow SPEED the lines
            # are minutes apart and the samples still come every 5 s.
            wake = min(sent * 0.2 / speed, next_sample, total_s)
            time.sleep(max(0.0, wake - (time.monotonic() - began)))

        print(f"sent {(sent + 4) // 5} donations and {sent} chat lines; the speech service answered {maker.spoken}")
        print("process            pss_start_mb  pss_end_mb  maps_start  maps_end  shown_mb_per_h  minimised_mb_per_h"
              "  priv_start_mb  priv_end_mb  priv_shown_mb_per_h  priv_minimised_mb_per_h"
              "  anon_start_mb  anon_end_mb  anon_shown_mb_per_h  anon_minimised_mb_per_h")
        fmt = lambda v: "     -" if v is None else f"{v[0]:6.1f} ±{v[1]:.1f}"  # noqa: E731
        for pid, points in sorted(samples.items()):
            name = points[-1][3]
            after = [pt for pt in points if pt[0] >= warm_s] or points
            shown = [pt for pt in points if pt[4] and pt[0] >= warm_s]
            hidden = [pt for pt in points if not pt[4]]
            slope = lambda pts, i: slope_per_hour([(pt[0], pt[i]) for pt in pts])  # noqa: E731
            print(f"{name[:17]:17} {pid:>7}  {after[0][1]:9.1f}  {points[-1][1]:10.1f}  {after[0][2]:10d}  "
                  f"{points[-1][2]:8d}  {fmt(slope(shown, 1)):>14}  {fmt(slope(hidden, 1)):>18}"
                  f"  {after[0][5]:13.1f}  {points[-1][5]:11.1f}  {fmt(slope(shown, 5)):>19}  {fmt(slope(hidden, 5)):>23}"
                  f"  {after[0][6]:13.1f}  {points[-1][6]:11.1f}  {fmt(slope(shown, 6)):>19}  {fmt(slope(hidden, 6)):>23}")
        print("(growth per hour: the least-squares slope after the warm-up, of the PSS, of the private "
              "memory and of the anonymous dirty memory, ± its standard error; goal under 5 MB/h)")
    finally:
        for stop in reversed(stops):
            try:
                stop()
            except Exception:  # noqa: BLE001 - the rest still ends
                pass
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
