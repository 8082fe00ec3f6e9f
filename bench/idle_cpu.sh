#!/usr/bin/env bash
# What the program costs while it sits there: the CPU time of the program and every process below it
# (its web processes) over a span of seconds, with the main window shown, first with the focus on
# another window (the streamer's game, say) and then with the focus on it. Runs the program of a build
# folder (the optimised one of `make bench` by default) in a private X server with a window manager
# and a session bus, as a user starts it (no WebKit variables), in a home of its own.
#
#   bench/idle_cpu.sh [build folder] [seconds]
#
# Prints the share of one core used in each case: not focused, focused, minimised and closed into the
# tray. The window is left to settle for 10 s first (page start, fonts, the first status, the first
# tour card typing its text), so what is measured is the program at rest. The focused figure includes
# the few seconds the sparks fly after the window takes the focus.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-30}
cd "$(dirname "$0")/.."
program="$build/src/app/zav-tiller"
peer="$build/src/app/zt_x_peer"
for f in "$program" "$peer"; do
  [ -x "$f" ] || { echo "idle_cpu: no $f (make bench builds it)" >&2; exit 1; }
done
for tool in xdotool xmessage; do
  command -v "$tool" >/dev/null || { echo "idle_cpu: $tool is missing (make deps)" >&2; exit 1; }
done

work=$(mktemp -d)
cleanup() {
  for pid in ${other_pid:-} ${session_pid:-} ${wm_pid:-} ${xvfb_pid:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
openbox >/dev/null 2>&1 &
wm_pid=$!
export NO_AT_BRIDGE=1 LANG=C.UTF-8

# The process tree, and the program this script started in it.
source bench/processes.sh
# User and system time of the whole tree, in clock ticks.
ticks() {
  local total=0 pid value
  for pid in $(tree "$1"); do
    value=$(awk '{ print $14 + $15 }' /proc/"$pid"/stat 2>/dev/null || echo 0)
    total=$((total + value))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
measure() {  # share of one core over $seconds, in per cent
  local before after
  before=$(ticks "$1")
  sleep "$seconds"
  after=$(ticks "$1")
  awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * d / hz / s }'
}

home="$work/home"
mkdir -p "$home/runtime" "$home/config/zav-tiller" && chmod 700 "$home/runtime"
# No global hotkeys of ours on the shared display; the rest is a fresh start with both questions
# answered, as after the first day.
echo '{"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""}}' >"$home/config/zav-tiller/config.json"
mkdir -p "$home/data/ZAV"
echo '{"asked": true, "lang": "en", "theme": "studio", "theme_asked": true, "updated": 1}' >"$home/data/ZAV/settings.json"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/runtime dbus-run-session -- "$program" >"$work/out" 2>&1 &
session_pid=$!
pid=""
for _ in $(seq 500); do
  pid=$(own_program "$session_pid" || true)
  [ -n "$pid" ] && break
  sleep 0.01
done
[ -n "$pid" ] || { echo "idle_cpu: the program did not start" >&2; cat "$work/out" >&2; exit 1; }
"$peer" painted "$pid" 30000 >/dev/null || { echo "idle_cpu: no painted window" >&2; exit 1; }
window=$("$peer" window "$pid" 10000)
sleep 10

# Another window takes the focus; the program's stays shown beside it.
xmessage -geometry 200x80+1700+980 "game" 2>/dev/null &
other_pid=$!
other=""
for _ in $(seq 100); do
  other=$(xdotool search --class Xmessage 2>/dev/null | head -n 1 || true)
  [ -n "$other" ] && break
  sleep 0.1
done
[ -n "$other" ] || { echo "idle_cpu: the other window did not show" >&2; exit 1; }
xdotool windowactivate "$other" >/dev/null 2>&1 || true
sleep 2
[ "$(xdotool getactivewindow 2>/dev/null)" = "$((other))" ] || echo "idle_cpu: the other window did not take the focus" >&2
away=$(measure "$pid")

xdotool windowactivate "$window" >/dev/null 2>&1 || true
sleep 2
[ "$(xdotool getactivewindow 2>/dev/null)" = "$((window))" ] || echo "idle_cpu: the program's window did not take the focus" >&2
focused=$(measure "$pid")

# Minimised, as when the streamer goes back to the game.
xdotool windowminimize "$window" >/dev/null 2>&1 || true
sleep 2
minimised=$(measure "$pid")

# Closed into the tray (the default "close to tray"): the window goes, the program stays.
xdotool windowactivate "$window" >/dev/null 2>&1 || true
sleep 1
"$peer" close "$window" >/dev/null
"$peer" gone "$pid" 10000 || echo "idle_cpu: the window did not close into the tray" >&2
kill -0 "$pid" 2>/dev/null || { echo "idle_cpu: the program ended instead of staying in the tray" >&2; exit 1; }
sleep 2
tray=$(measure "$pid")

echo "window shown, not focused: ${away} % of one core over ${seconds} s"
echo "window shown and focused:  ${focused} % of one core over ${seconds} s"
echo "window minimised:          ${minimised} % of one core over ${seconds} s"
echo "in the tray, no window:    ${tray} % of one core over ${seconds} s"
kill -TERM "$pid" 2>/dev/null || true
