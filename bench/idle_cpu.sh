#!/usr/bin/env bash
# What the program costs while it sits there: the CPU time of the program and every process below it
# (its web processes) over a span of seconds, with the main window shown, first with the focus on
# another window (the streamer's game, say) and then with the focus on it. Runs the program of a build
# folder (the optimised one of `make bench` by default) in a private X server with a window manager
# and a session bus, as a user starts it (no WebKit variables), in a home of its own.
#
#   bench/idle_cpu.sh [build folder] [seconds]
#
# Prints the share of one core used in each case: not focused, focused and untouched, focused and in
# use (the pointer moving over the window without a pause, resting on the tab buttons now and then,
# as xdotool moves it), minimised and closed into the tray. Before the first case the program is
# left until it has used less than 5 % of a core over 2 s (page start, fonts, the first status; at
# most 90 s on a busy machine), so what is measured is the program at rest; before each further case
# it gets 2 s. Nothing of the run is left behind: the session bus and whatever it started end with
# the script.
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
source bench/processes.sh
mark=$(new_mark)
cleanup() {
  for pid in ${mover_pid:-} ${other_pid:-} ${session_pid:-}; do kill "$pid" 2>/dev/null || true; done
  [ -n "${session_pid:-}" ] && wait "$session_pid" 2>/dev/null
  end_marked "$mark"
  for pid in ${wm_pid:-} ${xvfb_pid:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display
export NO_AT_BRIDGE=1 LANG=C.UTF-8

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
  XDG_RUNTIME_DIR=$home/runtime ZT_BENCH_MARK=$mark dbus-run-session -- "$program" >"$work/out" 2>&1 &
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
settled=$(settle "$pid" 5 90)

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

# In use: the pointer crosses the window all the time, fifty moves a second, and rests on a tab
# button for a second every few seconds. One xdotool runs the whole path.
eval "$(xdotool getwindowgeometry --shell "$window")"
mapfile -t path < <(awk -v n=$((seconds * 50)) -v x="$X" -v y="$Y" -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN {
  for (i = 0; i <= n; i++) {
    if (i % 200 >= 150) {
      # The tab buttons sit in the title bar, 28 px below the top of the window.
      if (i % 200 == 150) printf "mousemove\n%d\n%d\n", x + 150 + int(i / 200) % 6 * 60, y + 28
    } else {
      printf "mousemove\n%d\n%d\n", x + w * (0.5 + 0.45 * sin(i / 37)), y + h * (0.5 + 0.45 * sin(i / 23))
    }
    print "sleep"; print "0.02"
  }
}')
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 2
xdotool "${path[@]}" >/dev/null 2>&1 &
mover_pid=$!
main_before=$(awk '{ print $14 + $15 }' /proc/"$pid"/stat)
in_use=$(measure "$pid")
main_after=$(awk '{ print $14 + $15 }' /proc/"$pid"/stat)
in_use_main=$(awk -v d=$((main_after - main_before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * d / hz / s }')
kill "$mover_pid" 2>/dev/null || true
wait "$mover_pid" 2>/dev/null || true
mover_pid=""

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

echo "settled after:              ${settled} s"
echo "window shown, not focused:  ${away} % of one core over ${seconds} s"
echo "window shown and focused:   ${focused} % of one core over ${seconds} s"
echo "focused and in use:         ${in_use} % of one core over ${seconds} s (the program ${in_use_main} %, its web processes the rest)"
echo "window minimised:           ${minimised} % of one core over ${seconds} s"
echo "in the tray, no window:     ${tray} % of one core over ${seconds} s"
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
