#!/usr/bin/env bash
# The real executable in a real window: title, size, position and minimum size, the embedded
# page talking to the native side, closing, the fatal start-up error without a display, and the
# bridge and policy probe, the theme's colour from the first frame, and no webview menu.
# Starts its own Xvfb when no display is usable.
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

source "$(dirname "$0")/../support/display.sh"
ensure_display
read -r screen_w screen_h < <(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')

# Without a display the shell cannot start: the fatal message and a non-zero exit.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY BRINDLE_HOME="$work/nodisplay" "$exe" >/dev/null 2>"$work/nodisplay.err" || status=$?
[[ $status -ne 0 ]] || fail "started without a display"
grep -q '^error while running Brindle Agent Setup: ' "$work/nodisplay.err" || fail "no fatal message: $(cat "$work/nodisplay.err")"

# Starts the program with a home of its own; sets app and wid to its process and visible window.
start_app() {
  local home=$1; shift
  env BRINDLE_HOME="$home" BRINDLE_BOOTSTRAP_LOG=debug "$@" "$exe" >"$home.out" 2>"$home.err" &
  app=$!
  pids+=($app)
  wid=
  for _ in $(seq 300); do
    wid=$(xdotool search --onlyvisible --name '^Brindle Agent Setup$' 2>/dev/null | head -n 1) || true
    [[ -n $wid ]] && break
    kill -0 $app 2>/dev/null || fail "the program ended early: $(cat "$home.err")"
    sleep 0.1
  done
  [[ -n $wid ]] || fail "no visible window titled 'Brindle Agent Setup'"
}

# Waits until the page has had its three start-up queries answered.
wait_page() {
  local log="$1/logs/bootstrap-installer.log"
  for _ in $(seq 300); do
    [[ $(grep -c 'command answered .*ok=true' "$log" 2>/dev/null || true) -ge 3 ]] && return
    sleep 0.1
  done
}

# The colour of one pixel of the window, as "r g b" (0-255).
pixel() {
  import -window "$wid" -crop 1x1+"$1"+"$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | awk '{printf "%d %d %d", $1+0.5, $2+0.5, $3+0.5}'
}

# From the first frame the window shows until the page has painted, its background is the
# theme's window colour: never the toolkit's grey nor the webview's white.
expect_background() {
  local home=$1 want=$2 samples=0 got
  local -a w=($want)
  for _ in $(seq 300); do
    got=$(pixel 6 6)
    # Xvfb's black shows through a window nothing has drawn into yet; that is no colour of ours.
    [[ $samples -eq 0 && $got == "0 0 0" ]] && got=
    if [[ -n $got ]]; then
      local -a g=($got)
      for i in 0 1 2; do
        (( g[i] - w[i] <= 2 && w[i] - g[i] <= 2 )) || fail "window background is ($got) at sample $samples, not ($want)"
      done
      samples=$((samples + 1))
    fi
    [[ $(grep -c 'command answered .*ok=true' "$home/logs/bootstrap-installer.log" 2>/dev/null || true) -ge 3 ]] && break
    kill -0 $app 2>/dev/null || fail "the program ended early"
  done
  sleep 0.5
  got=$(pixel 6 6)
  [[ $got == "$want" ]] || fail "painted page background is ($got), not ($want)"
  echo "background ($want) in $samples samples before the page answered"
}

# Dark theme first (a GTK settings file preferring dark), then the window the rest is tested on.
mkdir -p "$work/dark-config/gtk-3.0"
printf '[Settings]\ngtk-application-prefer-dark-theme=1\n' >"$work/dark-config/gtk-3.0/settings.ini"
start_app "$work/dark" XDG_CONFIG_HOME="$work/dark-config"
expect_background "$work/dark" "13 38 103"
"$close_window" "$wid"
wait $app || fail "the dark window did not close cleanly"

# The real window.
start_app "$work/home"
expect_background "$work/home" "248 249 254"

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
wait_page "$work/home"
for cmd in get_mode get_tallow_home get_log_path; do
  grep -q "command received .*cmd=$cmd" "$log" || fail "the page never called $cmd"
done
[[ $(grep -c 'command answered .*ok=true' "$log") -ge 3 ]] || fail "commands were not answered: $(cat "$log")"
sleep 0.5
import -window root "$artefacts/window.png" || fail "screenshot failed"

# A right-click opens no menu (the webview's own would offer Reload, which drops a running
# install's screen): no window becomes viewable.
viewable() {
  xwininfo -root -children | grep -o '^ *0x[0-9a-f]*' | while read -r id; do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
  done | sort
}
before=$(viewable)
xdotool mousemove --window "$wid" 440 300 click 3
sleep 1
after=$(viewable)
if [[ "$after" != "$before" ]]; then
  import -window root "$artefacts/right-click.png" || true
  xdotool key Escape
  fail "a right-click opened a window: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
fi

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
[[ $status -eq 0 ]] || fail "exit code $status after closing: $(cat "$work/home.err")"

# The bridge and the policy, from a probe page in the same shell.
"$probe" >"$artefacts/probe.json" 2>"$work/probe.err" || fail "probe: $(cat "$work/probe.err") $(cat "$artefacts/probe.json")"
echo "window tests passed; screenshot: $artefacts/window.png"
