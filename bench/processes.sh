# Sourced by the benchmark scripts that start the program: its process tree, and the program among it.

# The process and every process below it.
tree() {
  local pid=$1
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}

# The program this script started ($program): the process below the started one that runs the
# program's own file. Another instance of the same binary, run by a streamer or a test, is never
# taken for it.
own_program() {
  local started=$1 want pid
  want=$(readlink -f "$program")
  for pid in $(tree "$started"); do
    [ "$(readlink -f /proc/"$pid"/exe 2>/dev/null)" = "$want" ] && { echo "$pid"; return 0; }
  done
  return 1
}

# The program's session is started with ZT_BENCH_MARK=<mark> in its environment, and
# whatever it starts inherits it: the session bus, the accessibility bus and its registry, started on
# demand and left behind by their parents when the program ends. end_marked <mark> ends them all.
new_mark() { echo "zt-bench-$$-$RANDOM$RANDOM"; }
marked() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "ZT_BENCH_MARK=$1" && echo "$pid"
  done
  return 0
}
end_marked() {
  local pids left
  [ -n "${1:-}" ] || return 0
  pids=$(marked "$1")
  [ -n "$pids" ] || return 0
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 50); do
    left=$(for pid in $pids; do [ -d "/proc/$pid" ] && [ "$(awk '{ print $3 }' /proc/"$pid"/stat 2>/dev/null)" != Z ] && echo "$pid"; done)
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  kill -KILL $left 2>/dev/null || true
}

# User and system time of the process and every process below it, in clock ticks.
ticks() {
  local total=0 pid value
  for pid in $(tree "$1"); do
    value=$(awk '{ print $14 + $15 }' /proc/"$pid"/stat 2>/dev/null || echo 0)
    total=$((total + value))
  done
  echo "$total"
}

# Waits until the tree of $1 used less than $2 % of one core over 2 s, at most $3 s; prints the
# seconds it waited. A busy machine stretches the start-up work: a fixed wait would measure it.
settle() {
  local pid=$1 limit=$2 cap=$3 hz waited=0 before after
  hz=$(getconf CLK_TCK)
  while [ "$waited" -lt "$cap" ]; do
    before=$(ticks "$pid")
    sleep 2
    after=$(ticks "$pid")
    waited=$((waited + 2))
    awk -v d=$((after - before)) -v hz="$hz" -v l="$limit" 'BEGIN { exit !(100 * d / hz / 2 < l) }' && break
  done
  echo "$waited"
}

# A private X server on the first free display from :90 and a window manager on it, as the scripts'
# sessions need; sets DISPLAY, xvfb_pid and wm_pid (the caller's clean-up ends both).
start_display() {
  local n display=""
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY=$display
  openbox >/dev/null 2>&1 &
  wm_pid=$!
}
