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
