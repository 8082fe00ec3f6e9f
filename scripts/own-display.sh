#!/usr/bin/env bash
# Runs a command on an X server of its own (1920x1080, with openbox), so that windows it shows and
# the focus it takes never reach the tests that share the suite's display.
set -euo pipefail
work=$(mktemp -d /tmp/zt-display-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display number itself: several of these may start at the same moment. No reset
# when its last client leaves: one that ended before openbox came in would turn openbox away.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "own-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
pids+=($wm)
# openbox owns the screen once it has set its supporting-window property. Without a window manager
# no window of the command would ever count as shown, so a busy machine is given time, and a manager
# that never comes is the failure reported.
managed=""
for _ in $(seq 1200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { managed=1; break; }
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$managed" ]; then
  echo "own-display: openbox did not take the screen of $DISPLAY" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi
"$@"
