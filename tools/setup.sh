#!/usr/bin/env bash
# Installs what building and testing Corvane needs on Debian 12 (run as root).
set -euo pipefail

packages=(
  build-essential cmake ninja-build git clang-tidy clang-format shellcheck pkgconf
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libpng-dev libopenexr-dev libcpp-httplib-dev libboost-dev
  libcairo2-dev libpango1.0-dev poppler-utils libopencolorio-dev help2man
  chromium
)
# Node.js and npm for the workbench's browser tests, from Debian where the machine has none.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

# shellcheck source=packages.sh
source "$(dirname "$0")/packages.sh"
install_missing "${packages[@]}"

# Playwright as package-lock.json pins it (it downloads no browser: the tests drive chromium).
cd "$(dirname "$0")/.."
wanted=$(node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].version')
have=$(node -p 'try { require("./node_modules/playwright-core/package.json").version } catch { "" }')
if [ "$wanted" != "$have" ]; then
  npm ci --no-audit --no-fund
fi
