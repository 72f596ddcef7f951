# Sourced by the scripts: the build folders, and how each is configured, built and tested.
#
#   build        the station, its tests and benchmarks   start.sh, try-station.sh, test.sh
#   build-asan   AddressSanitizer + UndefinedBehaviorSanitizer   test.sh --sanitize
#   build-tsan   ThreadSanitizer                          test.sh --tsan
#   build-fuzz   the fuzz targets (clang, libFuzzer)     test.sh --fuzz, fuzz.sh
#
# A folder is configured with every option it needs each time a script uses it, so whichever
# script configured it last leaves it right for the others. Compiles go through ccache where it
# is installed (scripts/setup.sh installs it); clones and worktrees in other folders share its
# cache. DYX_JOBS sets the build's and the tests' parallelism (default: one per processor).

dyx_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$dyx_root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
dyx_jobs=${DYX_JOBS:-$(nproc)}

# dyx_folder KIND: the build folder of normal, asan, tsan or fuzz.
dyx_folder() {
  case "$1" in
    normal) echo "$dyx_root/build" ;;
    asan) echo "$dyx_root/build-asan" ;;
    tsan) echo "$dyx_root/build-tsan" ;;
    fuzz) echo "$dyx_root/build-fuzz" ;;
    *) echo "dyx_folder: no build kind $1" >&2; return 2 ;;
  esac
}

# dyx_configure KIND
dyx_configure() {
  local kind=$1 folder
  folder=$(dyx_folder "$kind")
  local tests=ON bench=ON sanitize=OFF tsan=OFF fuzz=OFF compiler=()
  case "$kind" in
    asan) sanitize=ON bench=OFF ;;
    tsan) tsan=ON bench=OFF ;;
    fuzz) fuzz=ON tests=OFF bench=OFF compiler=(-DCMAKE_CXX_COMPILER=clang++) ;;
  esac
  local launcher=
  command -v ccache >/dev/null && launcher=ccache
  if [ -f "$folder/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$folder/CMakeCache.txt"; then
    echo "$folder was configured with another generator than Ninja; remove it and run this again." >&2
    return 1
  fi
  cmake -S "$dyx_root" -B "$folder" -G Ninja "${compiler[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDYX_BUILD_TESTS=$tests -DDYX_BUILD_BENCH=$bench -DDYX_SANITIZE=$sanitize -DDYX_TSAN=$tsan \
    -DDYX_FUZZ=$fuzz -DCMAKE_CXX_COMPILER_LAUNCHER=$launcher
}

# dyx_build KIND [TARGET...]: everything when no target is named.
dyx_build() {
  local folder
  folder=$(dyx_folder "$1")
  shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$folder" -j "$dyx_jobs" "${targets[@]}"
}

# dyx_junit_count FILE ATTRIBUTE: a count of CTest's JUnit summary (the first such attribute is
# the test suite's); 0 without the file.
dyx_junit_count() {
  local n
  n=$(grep -o -m1 "$2=\"[0-9]*\"" "$1" 2>/dev/null | head -1 | tr -dc 0-9)
  echo "${n:-0}"
}

# dyx_test KIND [CTEST ARGUMENT...]: runs the tests (those the arguments select, e.g. -L unit)
# and says how many passed, failed and were skipped. Fails when a test failed, and when none
# ran: none registered, every one filtered away or skipped.
dyx_test() {
  local kind=$1 folder
  folder=$(dyx_folder "$kind")
  shift
  local junit="$folder/Testing/ctest-results.xml"
  rm -f "$junit"
  local code=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$folder" --output-on-failure --no-tests=error -j "$dyx_jobs" --timeout 600 \
    --output-junit "$junit" "$@" || code=$?
  local total failed skipped
  total=$(dyx_junit_count "$junit" tests)
  failed=$(dyx_junit_count "$junit" failures)
  skipped=$(($(dyx_junit_count "$junit" skipped) + $(dyx_junit_count "$junit" disabled)))
  local passed=$((total - failed - skipped))
  echo "$(basename "$folder"): ${passed} passed, ${failed} failed, ${skipped} skipped"
  if [ $((passed + failed)) -eq 0 ]; then
    echo "$(basename "$folder"): no test ran" >&2
    return 1
  fi
  return "$code"
}

# dyx_have_display: true when there is a display for the station window (or a Qt platform
# chosen that needs none).
dyx_have_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]
}
