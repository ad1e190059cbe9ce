#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Idempotent: packages that are
# already there are left alone. Runs as root, or through sudo otherwise.
set -euo pipefail

PACKAGES=(
  # native build and tests
  cmake ninja-build g++ make python3 pkg-config
  googletest libgtest-dev libbenchmark-dev libssl-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  clang-16 libclang-rt-16-dev  # libFuzzer for the fuzz preset (clang-14 cannot compile the core)
  # Windows cross build and running it
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb xauth x11-utils
  # end-to-end tests: driving windows, screenshots, Wine's caption font
  xdotool imagemagick fonts-wine
  chromium  # the archive page's browser test
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
