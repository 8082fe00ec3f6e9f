#!/usr/bin/env bash
# The window's pages against the answers and pushes still in flight when they go: the long loop behind
# the window tests' short one. Two parts, each printing what it tried and how many crashed:
#   reloads  the window test that reloads a page while its calls are being answered, for <rounds>
#            rounds in one process (the test's ZT_RELOAD_ROUNDS)
#   starts   the program started <starts> times, each kept up a few seconds after its window painted
#            and then ended with SIGTERM; by turns a first start (a fresh home: the first questions) and
#            a seeded home, in Russian, Ukrainian and English. A start counts as a crash when the
#            program ends by a signal of its own, or before it is asked to.
# Both run under `stress-ng --cpu 8 --vm 2 --io 2` (CPU, memory and disk pressure) unless
# ZT_BENCH_NO_LOAD=1, on a private X server with a window manager; each start has a session bus of its
# own, its own home and its own ports, so a running copy of the program is never touched.
#
#   bench/page_race.sh [build folder] [starts] [rounds]      defaults: build/release 200 500
# (0 rounds: the starts only)
set -euo pipefail
build=${1:-build/release}
starts=${2:-200}
rounds=${3:-500}
cd "$(dirname "$0")/.."
program="$build/src/app/zav-tiller"
peer="$build/src/app/zt_x_peer"
window_test="$build/src/platform/linux/shell/zt_platform_linux_shell_x11_test"
for f in "$program" "$peer" "$window_test"; do
  [ -x "$f" ] || { echo "page_race: no $f (build the program, zt_x_peer and the shell's X11 tests)" >&2; exit 1; }
done
if [ "${ZT_BENCH_NO_LOAD:-}" != 1 ]; then
  command -v stress-ng >/dev/null || { echo "page_race: stress-ng is missing" >&2; exit 1; }
fi

work=$(mktemp -d)
source bench/processes.sh
mark=""
load_pid=""
cleanup() {
  [ -n "${run_pid:-}" ] && kill "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  end_marked "$mark"
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null && wait "$load_pid" 2>/dev/null
  for pid in ${wm_pid:-} ${xvfb_pid:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display
export NO_AT_BRIDGE=1
if [ "${ZT_BENCH_NO_LOAD:-}" != 1 ]; then
  # Bounded: it ends with the script, or after two hours whatever happens.
  stress-ng --cpu 8 --vm 2 --io 2 --timeout 7200 >/dev/null 2>&1 &
  load_pid=$!
  load="stress-ng --cpu 8 --vm 2 --io 2"
else
  load="none"
fi

# ---- reloads -------------------------------------------------------------------------------------
if [ "$rounds" -gt 0 ]; then
  started=$(date +%s)
  set +e
  ZT_RELOAD_ROUNDS=$rounds "$window_test" --gtest_filter='*AnswersOutlivingTheirPage*' >"$work/reloads.log" 2>&1
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then crashed=0; else crashed=1; fi
  echo "reloads: $rounds rounds with answers pending in one window, load: $load, $(( $(date +%s) - started )) s," \
    "crashed: $crashed (test status $status)"
  [ "$status" -eq 0 ] || grep -E "Failure|ERROR|SEGV|#[0-9] " "$work/reloads.log" | head -20 >&2
fi

# ---- starts --------------------------------------------------------------------------------------
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
langs=(ru_RU.UTF-8 uk_UA.UTF-8 C.UTF-8)
codes=(ru uk en)
crashes=0
unpainted=0
started=$(date +%s)
for run in $(seq "$starts"); do
  home="$work/home"
  rm -rf "$home"
  mkdir -p "$home/runtime" "$home/config/zav-tiller" && chmod 700 "$home/runtime"
  kind=fresh
  if [ $((run % 2)) -eq 0 ]; then
    kind=seeded
    # A streamer's home after the first start: language and theme chosen (the maker's shared
    # settings), no tour, and no global hotkeys to take from the display's other clients.
    printf '%s' '{"kill_hotkey": "", "tts": {"toggle_hotkey": "", "skip_hotkey": ""}, "tutor": {"done": {}, "off": true}}' \
      >"$home/config/zav-tiller/config.json"
    mkdir -p "$home/data/ZAV"
    printf '{"lang": "%s", "asked": true, "theme": "night", "theme_asked": true}' "${codes[$((run % 3))]}" \
      >"$home/data/ZAV/settings.json"
  fi
  printf '{"gsi_port": %s, "page_port": %s}' "$(free_port)" "$(free_port)" >"$home/endpoints.json"
  lang=${langs[$((run % 3))]}
  mark=$(new_mark)
  rm -f "$work/status"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    XDG_RUNTIME_DIR=$home/runtime LANG=$lang LANGUAGE= LC_ALL= ZT_TEST_ENDPOINTS=$home/endpoints.json \
    ZT_TRACE_COMMANDS=1 ZT_BENCH_MARK=$mark \
    dbus-run-session -- bash -c '"$0"; echo "$?" >"$1"' "$program" "$work/status" >"$work/out" 2>&1 &
  run_pid=$!
  pid=""
  for _ in $(seq 1000); do
    pid=$(own_program "$run_pid" || true)
    [ -n "$pid" ] && break
    [ -e "$work/status" ] && break
    sleep 0.01
  done
  if [ -n "$pid" ] && "$peer" painted "$pid" 60000 >/dev/null 2>&1; then
    # The crash this loop looks for came 1-5 s after the start, while the first page's calls were
    # being answered and the first pushes went out.
    sleep 5
  else
    unpainted=$((unpainted + 1))
  fi
  early=0
  [ -e "$work/status" ] && early=1
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  wait "$run_pid" || true
  run_pid=""
  end_marked "$mark"
  mark=""
  status=$(cat "$work/status" 2>/dev/null || echo "?")
  # 143: the SIGTERM asked for, if the program lets it end it; anything else from 128 up is a signal
  # of the program's own (139 a segfault).
  if [ "$early" -eq 1 ] || { [ "$status" != "?" ] && [ "$status" -ge 128 ] && [ "$status" -ne 143 ]; }; then
    crashes=$((crashes + 1))
    echo "start $run ($kind, $lang): ended by itself or a signal, status $status" >&2
    tail -n 30 "$work/out" >&2
  fi
  calls=$(grep -c '^command ' "$work/out" || true)
  echo "$status $calls" >>"$work/starts.log"
  echo "start $run: $kind $lang, status $status, $calls page calls"
  [ -n "${ZT_BENCH_KEEP:-}" ] && cp "$work/out" "$ZT_BENCH_KEEP.$run"
done
echo "starts: $starts ($(( (starts + 1) / 2 )) first starts, $(( starts / 2 )) seeded homes), load: $load," \
  "$(( $(date +%s) - started )) s, crashed: $crashes, without a painted window: $unpainted"
# What the pages asked for before each end, and how the program ended (0: SIGTERM handled).
awk '{ n[$1]++; c = $2; if (min == "" || c < min) min = c; if (c > max) max = c }
  END { printf "  exit statuses:"; for (s in n) printf " %s x%d", s, n[s]; printf "; page calls per start: %d-%d\n", min, max }' \
  "$work/starts.log"
