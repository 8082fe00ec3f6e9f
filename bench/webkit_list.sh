#!/usr/bin/env bash
# WebKit alone (bench/webkit_list.py): what the web process of a bare web view, set up as the
# program's are, does with its memory while a list of the feed's 200 rows takes a line every PERIOD
# ms (200 by default, the soak's chat rate) for MINUTES (15 by default). Five views side by side in
# one private X server with a window manager and a session bus: the last row moved to the top of
# the document for each line by the page's own timer, the same with each line sent from outside as
# the program sends its events, the oldest row rewritten where it stands and put on top by its CSS
# order, the same with its clock and text on WebKit's fast text path (as the feed takes and draws
# its lines), and the first row rewritten in place. Prints each view's growth per hour after the
# first third of the run. Nothing of the run is left behind.
#
#   bench/webkit_list.sh [minutes] [period ms]
set -euo pipefail
minutes=${1:-15}
period=${2:-200}
cd "$(dirname "$0")/.."
/usr/bin/python3 -c 'import gi; gi.require_version("WebKit2", "4.1")' 2>/dev/null ||
  { echo "webkit_list: python3-gi and gir1.2-webkit2-4.1 are missing (make deps)" >&2; exit 1; }

source bench/processes.sh
mark=$(new_mark)
cleanup() {
  for pid in ${runs:-}; do kill "$pid" 2>/dev/null || true; done
  end_marked "$mark"
  for pid in ${wm_pid:-} ${xvfb_pid:-}; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display
export LANG=C.UTF-8 NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 ZT_BENCH_MARK=$mark
runs=""
for mode in move call order fast text; do
  dbus-run-session -- /usr/bin/python3 bench/webkit_list.py "$mode" 200 "$period" "$minutes" &
  runs="$runs $!"
done
status=0
for pid in $runs; do wait "$pid" || status=1; done
runs=""
exit "$status"
