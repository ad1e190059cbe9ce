#!/usr/bin/env bash
# Makes sure the private Wine prefix DIR is booted and its server settled:
#   wine-prefix.sh DIR
# The first GUI start right after wineboot stalls for seconds unless the server has settled; one
# persistent server then serves every later start quickly. Safe to call from parallel tests; the
# lock's descriptor is closed for Wine's processes, which outlive this script.
set -u
prefix="$1"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.booted" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  wineboot -i >/dev/null 2>&1 </dev/null 9>&-
  wineserver -w 9>&-
  # Caption buttons draw from Wine's own Marlett font.
  for f in /usr/share/fonts/truetype/wine/marlett.ttf /usr/share/wine/fonts/marlett.ttf; do
    [ -f "$f" ] && cp "$f" "$prefix/drive_c/windows/Fonts/" && break
  done
  touch "$prefix/.booted"
fi
# A persistent server keeps later starts fast; starting one while one runs is harmless. (It puts
# itself into a session of its own, so Ctrl+C in the terminal of a script does not reach it.)
wineserver -p >/dev/null 2>&1 </dev/null 9>&- || true
exit 0
