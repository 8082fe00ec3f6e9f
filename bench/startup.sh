#!/usr/bin/env bash
# Start-up cost of the program: the time from its start to the first painted page, and the memory of
# the program with its web processes once it has settled. Runs the program of a build folder (the
# optimised one of `make bench` by default) in a private X server with a window manager and a session
# bus, as a desktop would, in a home of its own; each run is a first start with nothing cached.
#
#   bench/startup.sh [build folder] [runs]
#   ZT_BENCH_NO_DMABUF=1 bench/startup.sh ...   the same with WEBKIT_DISABLE_DMABUF_RENDERER=1
#
# Time: from just before the start until the program's window shows more than its blank fill, as an
# X client outside the program sees it (zt_x_peer painted). Memory: RSS and PSS (shared pages split
# between the processes that share them) summed over the program and every process below it, 3 s
# after the paint; and /usr/bin/time -v's maximum resident set size of the largest of them. Each run's
# session bus and whatever it started end with the run.
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
cd "$(dirname "$0")/.."
program="$build/src/app/zav-tiller"
peer="$build/src/app/zt_x_peer"
for f in "$program" "$peer"; do
  [ -x "$f" ] || { echo "startup: no $f (make bench builds it)" >&2; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "startup: /usr/bin/time is missing (make deps)" >&2; exit 1; }

work=$(mktemp -d)
source bench/processes.sh
mark=""
cleanup() {
  [ -n "${timer_pid:-}" ] && kill "$timer_pid" 2>/dev/null && wait "$timer_pid" 2>/dev/null
  end_marked "$mark"
  for pid in ${wm_pid:-} ${xvfb_pid:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display
export NO_AT_BRIDGE=1 LANG=C.UTF-8
# As a user starts it. ZT_BENCH_NO_DMABUF=1 adds WebKit's switch that keeps its DMA-BUF renderer off,
# for comparison with earlier figures.
if [ "${ZT_BENCH_NO_DMABUF:-}" = 1 ]; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

sum_kb() {  # field of /proc/<pid>/<file> summed over the pids
  local file=$1 field=$2 total=0 value
  shift 2
  for pid in "$@"; do
    value=$(awk -v f="$field:" '$1 == f { print $2 }' /proc/"$pid"/"$file" 2>/dev/null || true)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

echo "run  paint_ms  rss_mb  pss_mb  processes  time_max_rss_mb"
for run in $(seq "$runs"); do
  home="$work/home$run"
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  mark=$(new_mark)
  start_ms=$(date +%s%3N)
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    XDG_RUNTIME_DIR=$home/runtime ZT_BENCH_MARK=$mark dbus-run-session -- /usr/bin/time -v -o "$work/time$run" "$program" \
    >"$work/out$run" 2>&1 &
  timer_pid=$!
  pid=""
  for _ in $(seq 500); do
    pid=$(own_program "$timer_pid" || true)
    [ -n "$pid" ] && break
    sleep 0.01
  done
  [ -n "$pid" ] || { echo "startup: the program did not start" >&2; cat "$work/out$run" >&2; exit 1; }
  painted_ms=$("$peer" painted "$pid" 30000) || { echo "startup: no painted window" >&2; exit 1; }
  sleep 3
  mapfile -t pids < <(tree "$pid")
  rss=$(sum_kb status VmRSS "${pids[@]}")
  pss=$(sum_kb smaps_rollup Pss "${pids[@]}")
  kill -TERM "$pid"
  wait "$timer_pid" || true
  timer_pid=""
  end_marked "$mark"
  mark=""
  max_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time$run")
  awk -v run="$run" -v ms=$((painted_ms - start_ms)) -v rss="$rss" -v pss="$pss" -v n="${#pids[@]}" \
    -v max="${max_rss:-0}" 'BEGIN { printf "%3d  %8d  %6.1f  %6.1f  %9d  %15.1f\n", run, ms, rss / 1024, pss / 1024, n, max / 1024 }'
done
