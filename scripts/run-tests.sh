#!/usr/bin/env bash
# Runs every test of a build folder: ctest (X11 tests under a private Xvfb with a window manager) and
# the page tests when they exist.
set -euo pipefail
build=${1:-build/asan}
cd "$(dirname "$0")/.."
root=$PWD

cleanup() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true; }
trap cleanup EXIT

# A private X server for the X11 tests, never the developer's own display.
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY=$display
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    wm_pid=$!
  fi
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300

if [ -d ui/tests ] && ls ui/tests/*.test.mjs >/dev/null 2>&1; then
  node --test ui/tests/
fi
