#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DDYX_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
exec build/Dyx/ui/dyx "$@"
