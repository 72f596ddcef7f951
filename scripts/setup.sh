#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is already there.
#   scripts/setup.sh          the g++ builds
#   scripts/setup.sh --fuzz   also clang and its libFuzzer runtime, for the fuzzing build
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libpugixml-dev libpcap-dev uuid-dev
  libcups2-dev cups-daemon cups-client
  iproute2
  qt6-base-dev fonts-dejavu-core
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# libFuzzer comes with clang's runtime package, which Debian names after clang's version
# (libclang-rt-14-dev) and, in later releases, also without it (libclang-rt-dev); clang may
# leave it out as a recommendation.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if [ "${1:-}" = "--fuzz" ]; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  if ! installed "libclang-rt-$major-dev" && ! installed libclang-rt-dev; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update
    if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
      $sudo apt-get install -y --no-install-recommends "libclang-rt-$major-dev"
    else
      $sudo apt-get install -y --no-install-recommends libclang-rt-dev
    fi
  fi
fi
