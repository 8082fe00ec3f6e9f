#!/usr/bin/env bash
# Starts the program from a build folder. Without a display it starts a private Xvfb (with openbox)
# first and says so: the program then runs, but nothing of it is seen.
set -euo pipefail
build=${1:-build/dev}
shift || true
cd "$(dirname "$0")/.."
program="$build/src/app/zav-tiller"
[ -x "$program" ] || { echo "run: no $program (build it first: make build)" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" "$@"
fi

cleanup() {
  for pid in ${program_pid:-} ${wm_pid:-} ${xvfb_pid:-}; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
echo "run: there is no display here; starting the program under Xvfb on $display (nothing will be seen; Ctrl+C ends it)"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
if command -v openbox >/dev/null 2>&1; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
fi
# No GPU under Xvfb: WebKit paints with the CPU.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
"$program" "$@" &
program_pid=$!
wait "$program_pid"
