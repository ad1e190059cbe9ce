#!/usr/bin/env bash
# Builds and runs every test: the portable core natively, again under AddressSanitizer and
# UndefinedBehaviorSanitizer, its threaded parts under ThreadSanitizer, every fuzz target for a few
# seconds, and the Windows build under Wine (with an Xvfb of its own when no display is there).
# Each stage's wall time is printed as it ends and again in a table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build

timings=()
run_started=$SECONDS
# stage NAME COMMAND...: runs the command, prints and records its wall time; returns its status.
stage() {
  local name="$1" started=$SECONDS status=0
  shift
  echo "==> $name"
  "$@" || status=$?
  local line
  line="$(printf '%-34s %5d s%s' "$name" $((SECONDS - started)) "$([ $status -eq 0 ] || echo "  (failed: $status)")")"
  timings+=("$line")
  echo "<== $line"
  return $status
}
report_timings() {
  echo
  echo "Stage times:"
  printf '  %s\n' "${timings[@]}"
  printf '  %-34s %5d s\n' "total" $((SECONDS - run_started))
}
trap report_timings EXIT

# The g++ presets need only the small group; Wine, MinGW-w64, clang-16 and Chromium download and
# unpack in the background meanwhile.
stage "packages: native" bash scripts/install-deps.sh native
bash scripts/install-deps.sh windows fuzz browser >build/install-deps.log 2>&1 &
deps_pid=$!

build_preset() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }
for preset in native tsan; do
  stage "build: $preset" build_preset "$preset"
done
if ! stage "packages: Windows, fuzz, browser" wait "$deps_pid"; then
  cat build/install-deps.log >&2
  exit 1
fi
# clang-16: the tests under ASan/UBSan and, from the same objects, the fuzz programs.
stage "build: sanitize (and fuzz programs)" build_preset sanitize

status=0
stage "tests: native" ctest --preset native || status=1
stage "tests: sanitize" ctest --preset sanitize || status=1
stage "tests: tsan" env TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan || status=1
# Every fuzz target briefly; scripts/fuzz.sh 360 for a long run of the optimized programs.
stage "fuzz: 15 s a target" bash scripts/fuzz.sh --preset sanitize 15 || status=1

stage "build: windows" build_preset windows

source scripts/xvfb.sh
cleanup() {
  stop_display
  WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true
  report_timings
}
trap cleanup EXIT
ensure_display
stage "wine prefix" scripts/wine-prefix.sh "$PWD/build/windows/wineprefix"
stage "tests: windows and end-to-end" ctest --preset windows || status=1
exit $status
