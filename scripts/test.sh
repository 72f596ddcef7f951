#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan      ThreadSanitizer build in build-tsan/
#   scripts/test.sh --fuzz      the fuzz targets with clang and libFuzzer in build-fuzz/, each run
#                               for DYX_FUZZ_SECONDS (default 30) from its corpus (scripts/fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--fuzz" ]; then
  bash scripts/setup.sh --fuzz
  exec bash scripts/fuzz.sh
fi

bash scripts/setup.sh

build=build
flags=()
case "${1:-}" in
  --sanitize) build=build-asan; flags+=(-DDYX_SANITIZE=ON -DDYX_BUILD_BENCH=OFF) ;;
  --tsan) build=build-tsan; flags+=(-DDYX_TSAN=ON -DDYX_BUILD_BENCH=OFF) ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan|--fuzz]" >&2; exit 2 ;;
esac

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
