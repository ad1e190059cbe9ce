#!/usr/bin/env bash
# Builds and runs every test: the portable core natively, again under AddressSanitizer and
# UndefinedBehaviorSanitizer, its threaded parts under ThreadSanitizer, every fuzz target for a few
# seconds, and the Windows build under Wine (with an Xvfb of its own when no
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
bash scripts/fuzz.sh 15 || status=1  # every fuzz target briefly; scripts/fuzz.sh 360 for a long run

source scripts/xvfb.sh
cleanup() {
  stop_display
  WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
ensure_display
scripts/wine-prefix.sh "$PWD/build/windows/wineprefix"
ctest --preset windows || status=1
exit $status
