#!/usr/bin/env bash
# Shows the station at work without a fixture: installs and builds what is missing, makes a
# private network namespace with the emulated Golden Node and DUT on veth pairs (the serial
# board on a pseudo-terminal, the MX28 switch board on loopback, a private CUPS label queue
# where cupsd can run), writes a documents folder for them and opens the station window
# against them, in a PID namespace of its own. Closing the window ends it all; the namespaces
# and the documents folder go with it, also when this script is ended (Ctrl-C, kill) instead.
#
#   scripts/try-station.sh [--embedded] [--dut bootloader|old|current]
#
# Runs as root, or as a user where user namespaces are allowed. Needs a display (DISPLAY or
# WAYLAND_DISPLAY); without one, run it under Xvfb (xvfb-run -a bash scripts/try-station.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

fixture_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --embedded) fixture_args+=(--embedded) ;;
    --dut) shift; fixture_args+=(--dut "${1:-}") ;;
    *) echo "usage: $0 [--embedded] [--dut bootloader|old|current]" >&2; exit 2 ;;
  esac
  shift
done

dyx_need_display "bash scripts/try-station.sh ${fixture_args[*]}" || exit 1
bash scripts/setup.sh
dyx_configure normal
dyx_build normal dyx dyx_fixture

build=$(dyx_folder normal)
documents=$(mktemp -d /tmp/dyx-try-XXXXXX)
trap 'rm -rf "$documents"' EXIT
echo "Press START in the window to run a cycle on the emulated DUT; close the window to end."
# In the background, so that a signal to this script reaches the fixture, which ends the
# station, before the documents folder goes.
"$build/tests/system/dyx_fixture" --own-namespace --documents "$documents" "${fixture_args[@]}" -- \
  "$build/Dyx/ui/dyx" &
fixture=$!
trap 'kill -TERM "$fixture" 2>/dev/null || true' TERM HUP
trap 'kill -INT "$fixture" 2>/dev/null || true' INT
code=0
while :; do
  wait "$fixture" && code=0 || code=$?
  kill -0 "$fixture" 2>/dev/null || break
done
if [ "$code" -eq 77 ]; then
  echo "This machine does not allow a private network namespace here: run as root (sudo) instead."
fi
exit "$code"
