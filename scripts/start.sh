#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DDYX_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
if [ -x build/Dyx/ui/dyx ]; then
  exec build/Dyx/ui/dyx "$@"
fi
echo "The station program is not built yet: so far the project holds its libraries and their tests."
echo "Run 'bash scripts/test.sh' to build and test them."
