#!/usr/bin/env bash
# Closing the real window while an update runs: the program ends with 0, the update claim is
# released and the product CLI's update child (with what it started) does not live on.
# Starts its own Xvfb when no display is usable.
# Usage: window_update_close_test.sh <brindle-setup> <x11_close>
set -euo pipefail
exe=$1 close_window=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for f in "$work"/home/*.pid; do [[ -e $f ]] && { kill -9 "$(cat "$f")" 2>/dev/null || true; }; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "$0")/../support/display.sh"
ensure_display

# A stand-in product CLI whose update step starts a long sleep and waits for it.
home=$work/home
cli=$home/brindle-agent/venv/bin/brindle-agent
mkdir -p "$(dirname "$cli")"
cat >"$cli" <<'SH'
#!/bin/sh
echo "cli $*"
if [ "$1" = update ]; then
  sleep 300 &
  echo $! >"$BRINDLE_HOME/sleeper.pid"
  echo $$ >"$BRINDLE_HOME/cli.pid"
  wait
fi
SH
chmod +x "$cli"
claim=$home/.tallow-update-in-progress

BRINDLE_HOME="$home" BRINDLE_BOOTSTRAP_LOG=debug "$exe" --update >"$work/out" 2>"$work/err" &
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

# The page starts the update; wait until its update step runs.
for _ in $(seq 300); do
  [[ -s $home/sleeper.pid && -s $home/cli.pid ]] && break
  kill -0 $app 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
  sleep 0.1
done
[[ -s $home/sleeper.pid ]] || fail "the update step never started: $(cat "$home/logs/"* 2>/dev/null | tail -n 20)"
cli_pid=$(cat "$home/cli.pid") sleeper_pid=$(cat "$home/sleeper.pid")
[[ -e $claim ]] || fail "no claim while the update runs"

"$close_window" "$wid"
status=0
wait $app || status=$?
[[ $status -eq 0 ]] || fail "exit code $status after closing: $(cat "$work/err")"
[[ ! -e $claim ]] || fail "the claim was left behind: $(cat "$claim")"

# What the update child started is gone too (a zombie waiting for its reaper counts as gone).
alive() { [[ -e /proc/$1 ]] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
for _ in $(seq 50); do
  alive "$cli_pid" || alive "$sleeper_pid" || break
  sleep 0.1
done
! alive "$cli_pid" || fail "the update child $cli_pid lives on"
! alive "$sleeper_pid" || fail "the update child's sleep $sleeper_pid lives on"
echo "closing mid-update passed"
