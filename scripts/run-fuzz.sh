#!/usr/bin/env bash
# Runs every libFuzzer target (zt_fuzz_*) of a build folder for SECONDS each (default 60).
# Each target keeps its corpus in <build>/fuzz-corpus/<target>, seeded from fuzz/seeds/<name> (the
# JSON readers share fuzz/seeds/json and its dictionary); crash inputs land in <build>/fuzz-artifacts.
# Any crash, sanitizer report or time-out fails the script.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-${FUZZ_SECONDS:-60}}
cd "$(dirname "$0")/.."

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'zt_fuzz_*' -perm -u+x 2>/dev/null | sort)
if ((${#targets[@]} == 0)); then
  echo "run-fuzz: no fuzz targets in $build/fuzz (configure with the fuzz preset)" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
for t in "${targets[@]}"; do
  name=$(basename "$t")
  short=${name#zt_fuzz_}
  extra=()
  case $short in
    text_reader | value_parser | config)
      seeds=fuzz/seeds/json
      extra=(-dict=fuzz/json.dict)
      ;;
    *) seeds=fuzz/seeds/$short ;;
  esac
  if [[ ! -d $seeds ]]; then
    echo "run-fuzz: $name has no seed folder $seeds" >&2
    status=1
    continue
  fi
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== $name for ${seconds}s"
  if ! "$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 "${extra[@]}" \
      -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$corpus" "$seeds"; then
    echo "run-fuzz: $name failed; inputs in $artifacts" >&2
    status=1
  fi
done
exit $status
