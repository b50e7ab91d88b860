#!/usr/bin/env bash
# The real executable in a real window: title, size, position and minimum size, the embedded
# page talking to the native side, closing, the fatal start-up error without a display, and the
# bridge and policy probe. Starts its own Xvfb when no display is usable.
# Usage: window_test.sh <brindle-setup> <window_probe> <x11_close> <artefact dir>
set -euo pipefail
exe=$1 probe=$2 close_window=$3 artefacts=$4
mkdir -p "$artefacts"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! { [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; }; then
  started=
  for n in $(seq 130 170); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && { started=1; break; }; sleep 0.1; done
    [[ -n $started ]] && break
  done
  [[ -n $started ]] || fail "could not start Xvfb"
fi
read -r screen_w screen_h < <(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')

# Without a display the shell cannot start: the fatal message and a non-zero exit.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY BRINDLE_HOME="$work/nodisplay" "$exe" >/dev/null 2>"$work/nodisplay.err" || status=$?
[[ $status -ne 0 ]] || fail "started without a display"
grep -q '^error while running Brindle Agent Setup: ' "$work/nodisplay.err" || fail "no fatal message: $(cat "$work/nodisplay.err")"

# The real window.
BRINDLE_HOME="$work/home" BRINDLE_BOOTSTRAP_LOG=debug "$exe" >"$work/out" 2>"$work/err" &
app=$!
pids+=($app)
wid=
for _ in $(seq 300); do
  wid=$(xdotool search --onlyvisible --name '^Brindle Agent Setup$' 2>/dev/null | head -n 1) || true
  [[ -n $wid ]] && break
  kill -0 $app 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
  sleep 0.1
done
[[ -n $wid ]] || fail "no visible window titled 'Brindle Agent Setup'"

info=$(xwininfo -id "$wid")
width=$(sed -n 's/^ *Width: //p' <<<"$info")
height=$(sed -n 's/^ *Height: //p' <<<"$info")
x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
[[ "$width x $height" == "880 x 620" ]] || fail "window is ${width}x$height"
[[ $x -eq $(((screen_w - 880) / 2)) && $y -eq $(((screen_h - 620) / 2)) ]] || fail "window at $x,$y is not centred"
xwininfo -size -id "$wid" | grep -q 'Program supplied minimum size: 720 by 520' || fail "no 720x520 minimum size"
# The product mark is the window's icon, in the sizes task switchers use.
icons=$(xprop -id "$wid" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
[[ $icons == "Icon (32 x 32) Icon (64 x 64) Icon (128 x 128) " ]] || fail "window icons: '$icons'"

# The page asks for mode, home and log path once it has loaded from the embedded files.
log="$work/home/logs/bootstrap-installer.log"
for _ in $(seq 300); do
  [[ $(grep -c 'command answered .*ok=true' "$log" 2>/dev/null || true) -ge 3 ]] && break
  sleep 0.1
done
for cmd in get_mode get_tallow_home get_log_path; do
  grep -q "command received .*cmd=$cmd" "$log" || fail "the page never called $cmd"
done
[[ $(grep -c 'command answered .*ok=true' "$log") -ge 3 ]] || fail "commands were not answered: $(cat "$log")"
sleep 0.5
import -window root "$artefacts/window.png" || fail "screenshot failed"

xdotool windowsize "$wid" 300 200
sleep 0.5
size=$(xwininfo -id "$wid" | sed -n 's/^ *\(Width\|Height\): //p' | tr '\n' x)
[[ $size == "720x520x" ]] || fail "resized below the minimum: $size"
xdotool windowsize "$wid" 1000 700
sleep 0.5
size=$(xwininfo -id "$wid" | sed -n 's/^ *\(Width\|Height\): //p' | tr '\n' x)
[[ $size == "1000x700x" ]] || fail "not resizable: $size"

! grep -q ' ERROR ' "$log" || fail "error records: $(grep ' ERROR ' "$log")"

# Closing the window ends the process with 0.
"$close_window" "$wid"
status=0
wait $app || status=$?
[[ $status -eq 0 ]] || fail "exit code $status after closing: $(cat "$work/err")"

# The bridge and the policy, from a probe page in the same shell.
"$probe" >"$artefacts/probe.json" 2>"$work/probe.err" || fail "probe: $(cat "$work/probe.err") $(cat "$artefacts/probe.json")"
echo "window tests passed; screenshot: $artefacts/window.png"
