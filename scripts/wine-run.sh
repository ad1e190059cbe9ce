#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest and the scripts:
#   wine-run.sh [--prefix DIR] [--again-if-silent] program.exe [args...]
# Wine's helper processes inherit the output handles of whoever starts them and outlive the program,
# so a caller reading a pipe (ctest, $(...)) would wait for them. The program's output therefore goes
# to files that are printed once it has ended.
#
# --again-if-silent is for programs that always print before they do anything (the test programs:
# Google Test names its filter first): one that fails without a single byte on standard output never
# got to run, so it is started once more, and Wine's full error output of the first start is shown.
# Seen in a CI run: a test program that failed after 0.16 s without any output, not even Wine's.
set -u
prefix="${QUARN_WINEPREFIX:-}"
again_if_silent=0
while [ $# -ge 1 ]; do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --again-if-silent) again_if_silent=1; shift ;;
    *) break ;;
  esac
done
[ -n "$prefix" ] || { echo "wine-run.sh: no prefix (use --prefix DIR or QUARN_WINEPREFIX)" >&2; exit 2; }
[ $# -ge 1 ] || { echo "usage: wine-run.sh [--prefix DIR] [--again-if-silent] program.exe [args...]" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
"$here/wine-prefix.sh" "$prefix" || exit 2

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The fixture web site started by ctest (tests/fixtures/fixture_server.py) publishes its port here.
port_file="$(dirname "$prefix")/fixture-server/port"
if [ -z "${QUARN_FIXTURE_URL:-}" ] && [ -s "$port_file" ]; then
  export QUARN_FIXTURE_URL="http://127.0.0.1:$(cat "$port_file")"
fi

out="$(mktemp)"; err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err" </dev/null
rc=$?
if [ $rc -ne 0 ] && [ ! -s "$out" ] && [ $again_if_silent -eq 1 ]; then
  {
    echo "wine-run.sh: $1 ended with exit code $rc before printing anything; Wine's error output:"
    cat "$err"
    echo "wine-run.sh: starting it once more"
  } >&2
  wine "$@" >"$out" 2>"$err" </dev/null
  rc=$?
fi
cat "$out"
grep -v -e 'syswow64\\rundll32.exe' -e 'wine32 is missing' -e 'multiarch needs' \
        -e 'dpkg --add-architecture' -e 'apt-get install wine32' "$err" >&2
exit $rc
