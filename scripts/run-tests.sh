#!/usr/bin/env bash
# Runs every test of a build folder: ctest (X11 tests under a private Xvfb with a window manager) and
# the page tests when they exist.
set -euo pipefail
build=${1:-build/asan}
cd "$(dirname "$0")/.."

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A private X server for the X11 tests, never the developer's own display (own-display.sh: Xvfb
# picks a free display number itself, so two suites started at the same moment never share one).
suite=(ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300)
if command -v Xvfb >/dev/null 2>&1; then
  bash scripts/own-display.sh "${suite[@]}"
else
  "${suite[@]}"
fi

if [ -d ui/tests ] && ls ui/tests/*.test.mjs >/dev/null 2>&1; then
  node --test ui/tests/
fi
