#!/usr/bin/env bash
# Runs every benchmark binary (zt_bench_*) of a build folder, then the measures of the whole program
# (bench/exit_time.sh). Benchmarks report, they never fail CI.
# Extra arguments go to each binary (for example --benchmark_filter=Parse).
set -euo pipefail
build=${1:-build/release}
shift || true
cd "$(dirname "$0")/.."

mapfile -t binaries < <(find "$build/bench" -maxdepth 1 -type f -name 'zt_bench_*' -perm -u+x 2>/dev/null | sort)
if ((${#binaries[@]} == 0)); then
  echo "run-benchmarks: no benchmarks in $build/bench (configure with ZT_BENCH=ON)" >&2
  exit 1
fi
for b in "${binaries[@]}"; do
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true "$@"
done
echo "== exit_time"
bash bench/exit_time.sh "$build" || echo "exit_time: the measure did not complete" >&2
