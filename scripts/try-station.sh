#!/usr/bin/env bash
# Shows the station at work without a fixture: builds what is missing, makes a private network
# namespace with the emulated Golden Node and DUT on veth pairs (the serial board on a
# pseudo-terminal, the MX28 switch board on loopback, a private CUPS label queue where cupsd
# can run), writes a documents folder for them and opens the station window against them.
# Closing the window ends it all; the namespace and the documents folder go with it.
#
#   scripts/try-station.sh [--embedded] [--dut bootloader|old|current]
#
# Runs as root, or as a user where user namespaces are allowed. Needs a display (DISPLAY or
# WAYLAND_DISPLAY); without one, run it under Xvfb (xvfb-run -a bash scripts/try-station.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

fixture_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --embedded) fixture_args+=(--embedded) ;;
    --dut) shift; fixture_args+=(--dut "${1:-}") ;;
    *) echo "usage: $0 [--embedded] [--dut bootloader|old|current]" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "There is no display to open the station window on (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "Run it on a desktop, or under a virtual X server and look at that with a VNC viewer:"
  echo "  xvfb-run -a -s '-screen 0 1280x1024x24' bash scripts/try-station.sh"
  exit 1
fi

if [ ! -x build/Dyx/ui/dyx ] || [ ! -x build/tests/system/dyx_fixture ]; then
  bash scripts/setup.sh
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja
fi
cmake --build build -j "$(nproc)" --target dyx dyx_fixture

documents=$(mktemp -d /tmp/dyx-try-XXXXXX)
trap 'rm -rf "$documents"' EXIT
echo "Press START in the window to run a cycle on the emulated DUT; close the window to end."
set +e
build/tests/system/dyx_fixture --own-namespace --documents "$documents" "${fixture_args[@]}" -- \
  "$PWD/build/Dyx/ui/dyx"
code=$?
set -e
if [ "$code" -eq 77 ]; then
  echo "This machine does not allow a private network namespace here: run as root (sudo) instead."
fi
exit "$code"
