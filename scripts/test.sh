#!/usr/bin/env bash
# Builds and runs every test: the portable core natively, again under AddressSanitizer and
# UndefinedBehaviorSanitizer, its threaded parts under ThreadSanitizer, and the Windows build under Wine (with an Xvfb of its own when no
# display is there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

for preset in native sanitize tsan windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
ctest --preset native || status=1
ctest --preset sanitize || status=1
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan || status=1

xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$display_file")"
  rm -f "$display_file"
fi
scripts/wine-prefix.sh "$PWD/build/windows/wineprefix"
ctest --preset windows || status=1
exit $status
