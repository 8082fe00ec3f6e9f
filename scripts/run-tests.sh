#!/usr/bin/env bash
# Runs every test of a build folder: ctest (X11 tests under a private Xvfb with a window manager) and
# the page tests when they exist.
set -euo pipefail
build=${1:-build/asan}
cd "$(dirname "$0")/.."
root=$PWD

cleanup() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true; }
trap cleanup EXIT

# A private X server for the X11 tests, never the developer's own display. Xvfb picks a free
# display number itself: two suites started at the same moment must not end up on one server.
if command -v Xvfb >/dev/null 2>&1; then
  display_file=$(mktemp /tmp/zt-suite-display-XXXXXX)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.05; done
  [ -s "$display_file" ] || { echo "run-tests: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    wm_pid=$!
    for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
  fi
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300

if [ -d ui/tests ] && ls ui/tests/*.test.mjs >/dev/null 2>&1; then
  node --test ui/tests/
fi
