#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; says how many passed, failed and were
# skipped, and fails when a test failed or when none ran.
#   scripts/test.sh [CTEST ARGUMENT...]             normal build in build/
#   scripts/test.sh --sanitize [CTEST ARGUMENT...]  AddressSanitizer + UndefinedBehaviorSanitizer
#                                                   build in build-asan/
#   scripts/test.sh --tsan [CTEST ARGUMENT...]      ThreadSanitizer build in build-tsan/
#   scripts/test.sh --fuzz      the fuzz targets with clang and libFuzzer in build-fuzz/, each run
#                               for DYX_FUZZ_SECONDS (default 30) from its corpus (scripts/fuzz.sh)
# CTest arguments choose tests, e.g. `-L unit` for one kind (unit, wire, raw, system, bench) or
# `-R <name>`.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

if [ "${1:-}" = "--fuzz" ]; then
  bash scripts/setup.sh --fuzz
  exec bash scripts/fuzz.sh
fi

kind=normal
case "${1:-}" in
  --sanitize) kind=asan; shift ;;
  --tsan) kind=tsan; shift ;;
  -*|"") ;;
  *) echo "usage: $0 [--sanitize|--tsan|--fuzz] [ctest arguments...]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
dyx_configure "$kind"
dyx_build "$kind"
dyx_test "$kind" "$@"
