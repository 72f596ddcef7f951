#!/usr/bin/env bash
# Shows the station at work without a fixture: installs and builds what is missing, makes a
# private network namespace with the emulated Golden Node and DUT on veth pairs (the serial
# board on a pseudo-terminal, the MX28 switch board on loopback, a private CUPS label queue
# where cupsd can run), writes a documents folder for them and starts the station against
# them, in a PID namespace of its own. The namespaces and the documents folder go with the
# station, also when this script is ended (Ctrl-C, kill) instead.
#
#   scripts/try-station.sh [--embedded] [--dut bootloader|old|current] [--cycles N]
#
# With a display (DISPLAY or WAYLAND_DISPLAY) it opens the station window, in which you press
# START; closing the window ends it all. Without one (or with QT_QPA_PLATFORM=offscreen) the
# window runs offscreen and START is pressed for N whole cycles (default 1) of the line's
# package: each line of the window's status list is printed here as the window shows it, each
# verdict with the result log's entries of its cycle, and at the end the picture of the window,
# its status list and the result log are left in build/try-station/. It then exits 0 when
# every cycle passed.
#
# Runs as root, or as a user where user namespaces are allowed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

usage="usage: $0 [--embedded] [--dut bootloader|old|current] [--cycles N]"
fixture_args=()
cycles=
while [ $# -gt 0 ]; do
  case "$1" in
    --embedded) fixture_args+=(--embedded) ;;
    --dut) shift; fixture_args+=(--dut "${1:-}") ;;
    --cycles) shift; cycles=${1:-} ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$cycles" ] && ! [[ "$cycles" =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "--cycles takes a number from 1 to 9999" >&2
  echo "$usage" >&2
  exit 2
fi

offscreen=false
if [ "${QT_QPA_PLATFORM:-}" = offscreen ] || ! dyx_have_display; then
  offscreen=true
elif [ -n "$cycles" ]; then
  echo "--cycles is for a run without a display; in the window, START is yours to press." >&2
  exit 2
fi

bash scripts/setup.sh
dyx_configure normal
dyx_build normal dyx dyx_fixture dyx_operator

build=$(dyx_folder normal)
if $offscreen; then
  station=("$build/tests/system/dyx_operator" --out "$build/try-station" --cycles "${cycles:-1}")
  if [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
    echo "QT_QPA_PLATFORM is offscreen: the station window runs offscreen,"
  else
    echo "There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the station window runs offscreen,"
  fi
  if [ "${cycles:-1}" = 1 ]; then what="one whole cycle"; else what="$cycles whole cycles"; fi
  echo "START is pressed for $what, and each line of its status list is printed here as the window shows it."
else
  station=("$build/Dyx/ui/dyx")
  echo "Press START in the window to run a cycle on the emulated DUT; close the window to end."
fi
documents=$(mktemp -d /tmp/dyx-try-XXXXXX)
trap 'rm -rf "$documents"' EXIT
# In the background, so that a signal to this script reaches the fixture, which ends the
# station, before the documents folder goes.
"$build/tests/system/dyx_fixture" --own-namespace --documents "$documents" "${fixture_args[@]}" -- \
  "${station[@]}" &
fixture=$!
trap 'kill -TERM "$fixture" 2>/dev/null || true' TERM HUP
trap 'kill -INT "$fixture" 2>/dev/null || true' INT
code=0
while :; do
  wait "$fixture" && code=0 || code=$?
  kill -0 "$fixture" 2>/dev/null || break
done
if [ "$code" -eq 77 ]; then
  echo "This machine does not allow a private network namespace here: run it as root instead."
fi
exit "$code"
