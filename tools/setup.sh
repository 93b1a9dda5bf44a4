#!/usr/bin/env bash
# Installs what building and testing Corvane needs on Debian 12 (run as root).
set -euo pipefail

packages=(
  build-essential cmake ninja-build git clang-tidy
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libpng-dev libopenexr-dev
)

source "$(dirname "$0")/packages.sh"
install_missing "${packages[@]}"
