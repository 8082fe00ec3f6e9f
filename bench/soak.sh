#!/usr/bin/env bash
# The long-stream benchmark (bench/soak.py): the program of a build folder (the optimised one of
# `make bench` by default) for MINUTES (30 by default) with a donation a second and five chat lines
# a second read aloud, the window shown and then minimised, in a private X server with a window
# manager and a session bus, in a home of its own. Prints each process's PSS growth per hour after
# the first 10 minutes, and that of its private and of its anonymous dirty memory. SPEED (1 by
# default) multiplies the event rate for quick experiments. Nothing of the run is left behind.
#
#   bench/soak.sh [build folder] [minutes] [speed]
set -euo pipefail
build=${1:-build/release}
minutes=${2:-30}
speed=${3:-1}
cd "$(dirname "$0")/.."
program="$build/src/app/zav-tiller"
peer="$build/src/app/zt_x_peer"
for f in "$program" "$peer"; do
  [ -x "$f" ] || { echo "soak: no $f (make bench builds it)" >&2; exit 1; }
done
for tool in xdotool ffmpeg node openssl; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (make deps)" >&2; exit 1; }
done

source bench/processes.sh
mark=$(new_mark)
cleanup() {
  [ -n "${session_pid:-}" ] && kill "$session_pid" 2>/dev/null && wait "$session_pid" 2>/dev/null
  end_marked "$mark"
  for pid in ${wm_pid:-} ${xvfb_pid:-}; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display
export LANG=C.UTF-8
ZT_BENCH_MARK=$mark dbus-run-session -- /usr/bin/python3 bench/soak.py "$program" "$peer" "$minutes" "$speed" &
session_pid=$!
wait "$session_pid"
status=$?
session_pid=""
exit "$status"
