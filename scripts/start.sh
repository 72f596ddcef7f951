#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station on its documents folder
# ($DYX_DOCUMENTS, else /var/lib/dyx). Where no station is set up here (no DYX_DOCUMENTS and no
# /var/lib/dyx) it shows the station at work instead: the station window against an emulated
# Golden Node and DUT, as scripts/try-station.sh opens it. Arguments go to the station program.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

if [ -z "${DYX_DOCUMENTS:-}" ] && [ ! -d /var/lib/dyx ]; then
  echo "No station is set up here: DYX_DOCUMENTS is not set and there is no documents folder /var/lib/dyx."
  echo "Opening the station window on an emulated Golden Node and DUT instead (scripts/try-station.sh)."
  echo "To start this station itself, create its documents folder (or set DYX_DOCUMENTS) and run this again."
  exec bash scripts/try-station.sh
fi

dyx_need_display "bash scripts/start.sh" || exit 1
bash scripts/setup.sh
dyx_configure normal
dyx_build normal dyx
exec "$(dyx_folder normal)/Dyx/ui/dyx" "$@"
