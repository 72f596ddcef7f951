#!/usr/bin/env bash
# The system runs at their full counts, which CI shortens to what fits: 50 consecutive cycles
# on new DUTs (DYX_SYSTEM_CYCLES) and the station killed at random points of 30 cycles
# (DYX_SYSTEM_KILLS). Installs what is missing and builds in build/ first; needs root or user
# namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
bash scripts/setup.sh
dyx_configure normal
dyx_build normal test_system_cycle dyx_fixture
DYX_SYSTEM_CYCLES="${DYX_SYSTEM_CYCLES:-50}" DYX_SYSTEM_KILLS="${DYX_SYSTEM_KILLS:-30}" \
  "$(dyx_folder normal)/tests/system/test_system_cycle" \
  --gtest_filter='SystemCycle.ConsecutiveCyclesTakeTheMacDatabaseInOrder:SystemCycle.StationKilledDuringCyclesLosesNothing'
