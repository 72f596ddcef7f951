#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station on its documents folder
# ($DYX_DOCUMENTS, else /var/lib/dyx); arguments go to the station program. Where no station is
# set up here (no DYX_DOCUMENTS and no /var/lib/dyx) it shows the station at work instead, on
# an emulated Golden Node and DUT, as scripts/try-station.sh does, which takes the arguments:
#
#   scripts/start.sh [--embedded] [--dut bootloader|old|current] [--cycles N]
#
# With a display that opens the station window; without one the window runs offscreen, START
# is pressed for N whole cycles (default 1) and the terminal shows what the window shows.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

if [ -z "${DYX_DOCUMENTS:-}" ] && [ ! -d /var/lib/dyx ]; then
  echo "No station is set up here: DYX_DOCUMENTS is not set and there is no documents folder /var/lib/dyx."
  echo "Showing the station at work on an emulated Golden Node and DUT instead (scripts/try-station.sh${*:+ $*})."
  echo "To start this station itself, create its documents folder (or set DYX_DOCUMENTS) and run this again."
  exec bash scripts/try-station.sh "$@"
fi

bash scripts/setup.sh
dyx_configure normal
dyx_build normal dyx
if ! dyx_have_display; then
  echo "There is no display to open the station window on (neither DISPLAY nor WAYLAND_DISPLAY is set):"
  echo "start the station from its desktop (bash scripts/start.sh)."
  exit 1
fi
exec "$(dyx_folder normal)/Dyx/ui/dyx" "$@"
