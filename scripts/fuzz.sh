#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time from its corpus,
# its seeds and its regression inputs. Fails on any finding: a crash, a sanitizer report, a
# leak, a huge allocation, a hang or a broken invariant; its input is kept in
# build-fuzz/fuzz/runs/<target>/.
#   DYX_FUZZ_SECONDS  time per target (default 30)
#   DYX_FUZZ_JOBS     targets run at once (default: the number of processors)
# Called by scripts/test.sh --fuzz, which installs clang first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

seconds=${DYX_FUZZ_SECONDS:-30}
jobs=${DYX_FUZZ_JOBS:-$(nproc)}
build=build-fuzz

dyx_configure fuzz
dyx_build fuzz

targets=()
for src in fuzz/*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done

runs=$build/fuzz/runs
rm -rf "$runs"
mkdir -p "$runs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local name=$1
  local out=$runs/$name
  local corpus=$build/fuzz/corpus/$name
  mkdir -p "$out" "$corpus"
  local dirs=("$corpus")
  for d in "$build/fuzz/seeds/$name" "fuzz/regressions/$name"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  local rc=0
  "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$out/" "${dirs[@]}" >"$out/log" 2>&1 || rc=$?
  echo "$rc" >"$out/rc"
}

echo "Fuzzing ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time"
started=$(date +%s)
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_target "$name" &
done
wait

failed=0
printf '%-30s %12s %8s %8s %8s  %s\n' target executions exec/s cov ft result
for name in "${targets[@]}"; do
  log=$runs/$name/log
  rc=$(cat "$runs/$name/rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1 || true)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  ft=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  result=ok
  if [ "$rc" != 0 ]; then
    result="FINDING (exit $rc)"
    failed=1
  fi
  printf '%-30s %12s %8s %8s %8s  %s\n' "$name" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "$result"
done
echo "Fuzzing took $(( $(date +%s) - started )) s"

if [ "$failed" != 0 ]; then
  for name in "${targets[@]}"; do
    if [ "$(cat "$runs/$name/rc" 2>/dev/null || echo 1)" != 0 ]; then
      echo "=== $name: $runs/$name/log"
      grep -v '^#[0-9]' "$runs/$name/log" | tail -60
      ls "$runs/$name"/crash-* "$runs/$name"/leak-* "$runs/$name"/timeout-* "$runs/$name"/oom-* 2>/dev/null || true
    fi
  done
  exit 1
fi
