#!/usr/bin/env bash
# Fuzzes every parser of outside input: builds the fuzz preset (clang-16, libFuzzer, ASan, UBSan,
# optimized) and runs each target for SECONDS (default 60), two at a time (--jobs N: N at a time).
#
#   scripts/fuzz.sh [--preset NAME] [--jobs N] [SECONDS] [TARGET...]
#
# --preset sanitize takes the unoptimized programs that the sanitize preset builds beside its tests
# (fewer runs per second, no build of their own: the test command's short run uses them).
#
# Each target starts from its committed seeds (fuzz/corpus/<target>) and keeps what it finds in
# build/<preset>/corpus/<target>, so later runs continue where earlier ones stopped. A finding (a
# violated property, a sanitizer report, a crash, an input slower than 25 s or a memory blow-up)
# is kept in build/<preset>/findings/<target>/ and makes the script exit non-zero after the
# remaining targets have run; the full output of each run is in build/<preset>/logs/<target>.log.
# To keep a finding fixed, copy its file into fuzz/corpus/<target>/: the native test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/fuzz.sh [--preset fuzz|sanitize] [--jobs N] [SECONDS] [TARGET...]" >&2; exit 2; }
preset=fuzz
jobs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset="${2:-}"; shift 2 || usage ;;
    --jobs) jobs="${2:-}"; shift 2 || usage ;;
    *) break ;;
  esac
done
[ "$preset" = fuzz ] || [ "$preset" = sanitize ] || usage
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || usage
seconds="${1:-60}"
[ $# -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  usage
fi

bash scripts/install-deps.sh native fuzz
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

build="build/$preset"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # The order of QUARN_FUZZ_TARGETS in fuzz/CMakeLists.txt.
  read -r -a targets <<<"$(sed -n 's/^QUARN_FUZZ_TARGETS:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' ' ')"
fi

# Readable stacks, every sanitizer report fatal, and the state target's private files in memory
# rather than on the disk.
for symbolizer in /usr/lib/llvm-16/bin/llvm-symbolizer /usr/bin/llvm-symbolizer; do
  if [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH="$symbolizer"
    break
  fi
done
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$target" ] || [ ! -d "fuzz/corpus/$target" ]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
done

# fuzz_one TARGET: one run; its summary line goes to $results/TARGET, and its exit status is 1 for a
# finding. Runs in the background beside others, so it prints only when it has found something.
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
fuzz_one() {
  local target="$1"
  local program="$build/fuzz/fuzz_$target"
  local corpus="$build/corpus/$target"
  local findings="$build/findings/$target"
  local log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$findings/")
  [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")

  local started result=ok elapsed runs files
  started=$(date +%s)
  "$program" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || result=FINDING
  elapsed=$(( $(date +%s) - started ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  runs=${runs:-0}
  files=$(find "$corpus" -type f | wc -l)
  if [ "$result" != ok ]; then
    {
      echo "== fuzz_$target: finding"
      grep -E "property violated|ERROR: |SUMMARY: |runtime error" "$log" | head -n 5 || true
      sed -n 's/.*Test unit written to \(.*\)$/kept: \1/p' "$log"
      echo "full output: $log"
    } >&2
  fi
  printf '%-16s %6s s %12s runs %9s runs/s %6s inputs  %s\n' "$target" "$elapsed" "$runs" \
    "$(( runs / (elapsed > 0 ? elapsed : 1) ))" "$files" "$result" >"$results/$target"
  [ "$result" = ok ]
}

echo "== ${#targets[@]} targets for ${seconds} s each, $jobs at a time"
status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

echo
echo "Fuzzing summary (${seconds} s per target, $jobs at a time):"
for target in "${targets[@]}"; do cat "$results/$target"; done
exit $status
