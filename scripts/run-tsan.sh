#!/usr/bin/env bash
# Runs unit test programs of a ThreadSanitizer build (make tsan) and lists what it reported: each
# distinct report once, as its kind and the places of ours it names (file:line). A report does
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
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=4:suppressions=$PWD/scripts/tsan.supp}
export ZT_SOURCE_DIR=$PWD
# As ctest runs them: a dead session bus, so that libdbus (under SDL's audio start, GTK's settings)
# never forks a bus launcher from a test full of threads, where the child could hang the test.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zt-no-session-bus
failed=()
for name in "$@"; do
  test_program=$(find "$build/src" -type f -name "$name" -perm -u+x | head -n1)
  if [ -z "$test_program" ]; then
    echo "run-tsan: no $name in $build" >&2
    failed+=("$name (not built)")
    continue
  fi
  echo "== $name"
  # A test that waits forever under the slower instrumented code still ends the run.
  timeout 1200 "$test_program" --gtest_brief=1 >"$logs/$name.log" 2>&1
  status=$?
  # 66 is ThreadSanitizer's own status for a run whose tests passed but which it reported on.
  if [ "$status" != 0 ] && [ "$status" != 66 ]; then
    failed+=("$name (status $status)")
  fi
  grep -c "^WARNING: ThreadSanitizer:" "$logs/$name.log" | sed 's/^/   reports: /'
done
echo
echo "== ThreadSanitizer's reports (distinct), by test program"
# Each report as its kind and the first frame of ours in each stack it shows (the access, the
# earlier one, where the memory came from): library frames such as operator delete say little.
reported=0
for name in "$@"; do
  [ -f "$logs/$name.log" ] || continue
  lines=$(/usr/bin/python3 - "$logs/$name.log" <<'PY'
import re, sys
# The two accesses' stacks (or, for other kinds, the first two stacks): their first frames of ours,
# innermost first.
ACCESS = re.compile(r"^  (?:Previous )?(?:[Aa]tomic )?(?:[Ww]rite|[Rr]ead) of size")
reports, current, ours, wanted, taken = {}, None, [], False, 0
for line in open(sys.argv[1], errors="replace"):
    if line.startswith("WARNING: ThreadSanitizer: "):
        current = line.split(": ", 2)[2].split(" (pid")[0].strip()
        ours, headers = [], 0
        wanted, taken = True, 0
    elif current is None:
        continue
    elif line.startswith("SUMMARY: ThreadSanitizer:"):
        key = current + ": " + (" / ".join(ours) or line.split("ThreadSanitizer: ", 1)[1].strip())
        reports[key] = reports.get(key, 0) + 1
        current = None
    elif re.match(r"\s+#\d+ ", line):
        found = re.search(r"(?:\.\./)*((?:src|tests)/(?!libsanitizer)[^ :]+:\d+)", line)
        if found and wanted and taken < 3 and (taken or len(ours) < 2):
            if taken:
                ours[-1] += " < " + found.group(1)
            else:
                ours.append(found.group(1))
            taken += 1
    elif line.strip():
        taken = 0
        wanted = bool(ACCESS.match(line)) or (current != "data race" and len(ours) < 2)
for key, count in sorted(reports.items()):
    print(f"  {count} x {key}")
PY
)
  if [ -n "$lines" ]; then
    reported=1
    echo "$name:"
    echo "$lines"
  fi
done
[ "$reported" = 0 ] && echo "none"
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "== tests failed: ${failed[*]}"
fi
[ "$reported" = 0 ] && [ ${#failed[@]} -eq 0 ]
