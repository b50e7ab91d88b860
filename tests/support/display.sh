# Sourced by the window test scripts: a usable X display, starting an Xvfb of their own on a free
# number in the given range when there is none. Needs the caller's `pids` array and `fail`.
ensure_display() {
  local first=$1 last=$2 n started=
  [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1 && return
  for n in $(seq "$first" "$last"); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && { started=1; break; }; sleep 0.1; done
    [[ -n $started ]] && return
  done
  fail "could not start Xvfb"
}
