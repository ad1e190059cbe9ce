#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine, in a prefix of its own (build/windows/run),
# with an Xvfb of its own when no display is there.
#   run.sh           the program itself: it watches the addresses set in the registry (the built-in
#                    defaults reach no real server; see the README)
#   run.sh --demo    a demo against the sample ferry site served on 127.0.0.1, in a separate prefix
#                    (build/windows/demo); see scripts/demo.py
set -euo pipefail
cd "$(dirname "$0")/.."
demo=0
case "${1:-}" in
  "") ;;
  --demo) demo=1 ;;
  *) echo "usage: scripts/run.sh [--demo]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
targets=(QUARNDavodeTrayLite)
if [ "$demo" = 1 ]; then
  cmake --preset windows -DQUARN_E2E_TESTS=ON >/dev/null  # the demo's exit request uses e2e_driver
  targets+=(e2e_driver)
else
  cmake --preset windows >/dev/null
fi
cmake --build --preset windows --target "${targets[@]}"

source scripts/xvfb.sh
trap stop_display EXIT
if [ -z "${DISPLAY:-}" ]; then
  ensure_display
  echo "run.sh: no display here; the program runs on Xvfb $DISPLAY" >&2
fi

if [ "$demo" = 1 ]; then
  python3 scripts/demo.py --exe build/windows/QUARNDavodeTrayLite.exe \
    --driver build/windows/tests/e2e_driver.exe
  exit
fi
prefix="$PWD/build/windows/run/wineprefix"
scripts/wine-prefix.sh "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
wine build/windows/QUARNDavodeTrayLite.exe || status=$?
wineserver -k 2>/dev/null || true  # the prefix's persistent server, started for fast starts
exit $status
