# Sourced by the window test scripts: a usable X display, starting an Xvfb of their own when there
# is none. Xvfb picks a free display number itself (-displayfd) and says which once it is ready, so
# tests running side by side, or a server of an earlier test still shutting down, are no race.
# Needs the caller's `pids` array and `fail`.
ensure_display() {
  [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1 && return
  local said n
  said=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$said" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    n=$(tr -dc 0-9 <"$said")
    [[ -n $n ]] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$said"
  [[ -n $n ]] || fail "could not start Xvfb"
  export DISPLAY=":$n"
  xdpyinfo >/dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer"
}
