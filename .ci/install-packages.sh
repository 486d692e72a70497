#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
set -euo pipefail
packages=(
  cmake g++ make ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev libcli11-dev
  libcairo2-dev
  libfontconfig-dev libfreetype-dev fonts-dejavu-core fonts-dejavu-extra
  clang clang-tidy libclang-rt-14-dev
  lld binutils
  libsndfile1-dev sox
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
