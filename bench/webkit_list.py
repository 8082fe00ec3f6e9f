#!/usr/bin/env python3
"""WebKit alone, without the program: one GTK window with a web view set up as the program's are (the
smallest caches, no back-forward cache, no WebGL, no GPU compositing), showing a list of ROWS rows
of the feed's shape. Every PERIOD ms one thing changes, by MODE:

  move   the last row takes a new line and moves to the top of the document; the page's own timer
         makes the line
  call   the same, the line coming from this process as the program sends its events: one call of
         a page function a line, with the event and its payload as arguments
  order  the oldest row takes a new line where it stands and its CSS order puts it on top, as the
         feed takes its lines: nothing moves in the document
  fast   the same, with the clock and the text drawn by WebKit's fast text path, as the feed draws
         them: no kerning, ligatures or numeric features, so no word's width is kept
  text   the first row takes a new line where it is, nothing moves

Every 10 s it notes the web process's anonymous dirty memory (anonymous mappings, the heap and the
stacks: the footprint WebKit counts itself) and at the end prints its growth per hour after the
first third of the run, ± the slope's standard error, and where it started and ended.

Usage: webkit_list.py <move|call|order|fast|text> <rows> <period ms> <minutes>
Runs on the X server and the session bus bench/webkit_list.sh makes for it.
"""
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from soak import memory, slope_per_hour, tree  # noqa: E402

SAMPLE_S = 10

CHANGE = {
    "move": "take();",
    "call": "",
    "order": "ahead();",
    "fast": "ahead();",
    "text": "write(list.firstElementChild);",
}


def page(mode, rows, period):
    items = "".join(
        f"<li><time>12:00:{i % 60:02d}</time><b>tts</b><span>Mod: line {i} from the moderator</span></li>"
        for i in range(rows))
    timer = f"setInterval(() => {{ {CHANGE[mode]} }}, {period});" if CHANGE[mode] else ""
    return f"""<!doctype html><html><head><style>
body {{ margin: 0; background: #15171c; color: #e8e8ea; font: 14px sans-serif; }}
ol {{ margin: 0; padding: 0 16px; list-style: none; }}
ol.order, ol.fast {{ display: flex; flex-direction: column; }}
ol.fast time, ol.fast span {{ text-rendering: optimizeSpeed; }}
li {{ display: grid; grid-template-columns: 72px 92px minmax(0, 1fr); gap: 12px; padding: 8px 2px;
      border-top: 1px solid #2a2d35; }}
</style></head><body><ol id="list" class="{mode}">{items}</ol><script>
const list = document.getElementById('list');
let n = 0;
function write(row, text) {{
  row.children[0].firstChild.data = String(n % 86400);
  row.children[2].firstChild.data = text ?? 'Mod: line ' + n + ' from the moderator';
  n++;
}}
function take(text) {{
  const row = list.lastElementChild;
  write(row, text);
  list.prepend(row);
}}
const rows = [...list.children];
let oldest = rows.length - 1;
let first = -rows.length;
function ahead() {{
  const row = rows[oldest];
  write(row);
  row.style.order = String(first--);
  oldest = (oldest + rows.length - 1) % rows.length;
}}
globalThis.dispatch = (event, payload) => take(JSON.parse(payload).text);
{timer}
</script></body></html>"""


def main():
    mode, rows, period, minutes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    if mode not in CHANGE:
        sys.exit(f"webkit_list: mode is one of {', '.join(CHANGE)}")
    context = WebKit2.WebContext.new()
    context.set_cache_model(WebKit2.CacheModel.DOCUMENT_VIEWER)
    settings = WebKit2.Settings()
    settings.set_enable_page_cache(False)
    settings.set_enable_webgl(False)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    view = WebKit2.WebView(web_context=context, settings=settings)
    view.load_html(page(mode, rows, period), "about:blank")
    window = Gtk.Window()
    window.set_default_size(1180, 780)
    window.add(view)
    window.show_all()

    total_s = minutes * 60
    samples = []
    began = time.monotonic()

    def sample():
        now = time.monotonic() - began
        for pid in tree(os.getpid()):
            seen = memory(pid)
            if seen and seen[0] == "WebKitWebProces":
                samples.append((now, seen[4]))
        if now >= total_s:
            Gtk.main_quit()
            return False
        return True

    sent = [0]

    def send():
        sent[0] += 1
        line = json.dumps({"ts": sent[0], "kind": "tts", "text": f"Mod: line {sent[0]} from the moderator"})
        arguments = GLib.Variant("a{sv}", {"e": GLib.Variant("s", "log"), "p": GLib.Variant("s", line)})
        view.call_async_javascript_function("dispatch(e, p)", -1, arguments, None, None, None, None, None)
        return True

    if mode == "call":
        GLib.timeout_add(period, send)
    GLib.timeout_add_seconds(SAMPLE_S, sample)
    Gtk.main()
    if not samples:
        sys.exit("webkit_list: no sample of the web process (a run of at least 10 s takes one)")
    after = [pt for pt in samples if pt[0] >= total_s / 3] or samples
    growth = slope_per_hour(after)
    per_hour = "     -" if growth is None else f"{growth[0]:6.1f} ±{growth[1]:.1f}"
    print(f"{mode:5} {rows:5d} rows, a change every {period} ms: anonymous memory {after[0][1]:.1f} -> "
          f"{samples[-1][1]:.1f} MB, {per_hour} MB/h after the first {minutes / 3:.3g} min")


if __name__ == "__main__":
    main()
