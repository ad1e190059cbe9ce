#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine (in its own prefix, build/windows/wineprefix).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target QUARNDavodeTrayLite
prefix="$PWD/build/windows/wineprefix"
scripts/wine-prefix.sh "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine build/windows/QUARNDavodeTrayLite.exe
