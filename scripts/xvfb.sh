# Sourced by the scripts: `ensure_display` starts an Xvfb of the caller's own when no display is
# there (exporting DISPLAY), and stops it when the caller's shell exits.
xvfb_pid=""
ensure_display() {
  [ -z "${DISPLAY:-}" ] || return 0
  local display_file
  display_file="$(mktemp)"
  # A session of its own: Ctrl+C in the terminal must not take the display away from programs that
  # are still being asked to exit.
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$display_file")"
  rm -f "$display_file"
}
stop_display() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
