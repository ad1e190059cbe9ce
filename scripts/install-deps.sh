#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages. Idempotent: packages that are
# already there are left alone. Runs as root, or through sudo otherwise.
#
#   install-deps.sh [GROUP...]   groups: native, windows, fuzz, browser (default: all of them)
#
# The test command installs the small native group first and fetches the large rest in the
# background while the native presets build.
set -euo pipefail

declare -A GROUPS_OF=(
  # native build and tests of the portable core
  [native]="cmake ninja-build g++ python3 googletest libgtest-dev libbenchmark-dev libssl-dev nlohmann-json3-dev openssl"
  # the Windows cross build and running it under Wine; Wine's caption font and screenshots
  # (ImageMagick's import) for the end-to-end tests; osslsigncode signs the stand-in setups of the
  # signature tests
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb fonts-wine imagemagick osslsigncode"
  # libFuzzer for the fuzz preset (Debian's clang-14 cannot compile the core)
  [fuzz]="clang-16 libclang-rt-16-dev"
  # the archive page's browser test
  [browser]="chromium"
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(native windows fuzz browser)
missing=()
for group in "${groups[@]}"; do
  [ -n "${GROUPS_OF[$group]+x}" ] || { echo "install-deps.sh: unknown group $group" >&2; exit 2; }
  for p in ${GROUPS_OF[$group]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The package lists are read again only when they are more than an hour old, so that the second
# group of a run does not wait for them once more.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -60 2>/dev/null | head -1)" ]; then
  $SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
fi
$SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
