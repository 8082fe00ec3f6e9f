#!/usr/bin/env bash
# Runs unit test programs of a ThreadSanitizer build (make tsan) and lists what it reported: each
# distinct report once, as its kind and the place it names (file:line in function). A report does
# not stop the run (halt_on_error=0), so one pass shows them all; the full reports stay in
# <build>/tsan-logs/<test>.log. Exits 1 when a test failed or anything was reported.
#
#   scripts/run-tsan.sh <build folder> <test target>...
set -uo pipefail
build=${1:?build folder}
shift
cd "$(dirname "$0")/.."
logs="$build/tsan-logs"
mkdir -p "$logs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:second_deadlock_stack=1:history_size=4}
export ZT_SOURCE_DIR=$PWD
failed=()
for name in "$@"; do
  test_program=$(find "$build/src" -type f -name "$name" -perm -u+x | head -n1)
  if [ -z "$test_program" ]; then
    echo "run-tsan: no $name in $build" >&2
    failed+=("$name (not built)")
    continue
  fi
  echo "== $name"
  if ! "$test_program" --gtest_brief=1 >"$logs/$name.log" 2>&1; then
    failed+=("$name")
  fi
  grep -c "^WARNING: ThreadSanitizer:" "$logs/$name.log" | sed 's/^/   reports: /'
done
echo
echo "== ThreadSanitizer's reports (distinct), by test program"
reported=0
for name in "$@"; do
  [ -f "$logs/$name.log" ] || continue
  lines=$(grep "^SUMMARY: ThreadSanitizer:" "$logs/$name.log" | sed 's/^SUMMARY: ThreadSanitizer: //' | sort | uniq -c)
  if [ -n "$lines" ]; then
    reported=1
    echo "$name:"
    echo "$lines"
  fi
done
[ "$reported" = 0 ] && echo "none"
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "== failed: ${failed[*]}"
fi
[ "$reported" = 0 ] && [ ${#failed[@]} -eq 0 ]
