#!/usr/bin/env bash
# The Windows window under Wine. First the real executable on a machine without the WebView2
# runtime (Wine has none): the fatal start-up error reaches the user and the log, and the program
# ends non-zero without hanging. Then the backend's own tests, which make real windows and so
# need a display: their own Xvfb when none is usable, and a Wine desktop of their own on it.
# Usage: webview_test.sh <brindle_webview_tests.exe> <brindle-setup.exe> <wine command...>
set -euo pipefail
tests=$1 exe=$2
shift 2
wine=("$@")
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# --- no runtime ---------------------------------------------------------------------------
home=$work/home
# A damaged loader of the old fixed name in the home is never loaded.
mkdir -p "$home/webview2"
echo "not a DLL" >"$home/webview2/WebView2Loader.dll"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY BRINDLE_HOME="$(winpath "$home")" \
  BRINDLE_TEST_FATAL_ERROR_FILE="$(winpath "$work/fatal.txt")" \
  timeout 120 "${wine[@]}" "$exe" >/dev/null 2>&1 || status=$?
[[ $status -ne 124 ]] || fail "the program hung without a WebView2 runtime"
[[ $status -ne 0 ]] || fail "the program ended with 0 without a WebView2 runtime"
[[ -f $work/fatal.txt ]] || fail "no message for the user"
text=$(cat "$work/fatal.txt")
[[ $text == "error while running Brindle Agent Setup: "* ]] || fail "message: $text"
[[ $text == *"WebView2 Runtime is not installed"* ]] || fail "message does not name the runtime: $text"
[[ $text == *"https://developer.microsoft.com/microsoft-edge/webview2/"* ]] || fail "message has no download address: $text"
log=$home/logs/bootstrap-installer.log
for _ in $(seq 50); do grep -q 'error while running Brindle Agent Setup' "$log" 2>/dev/null && break; sleep 0.1; done
grep -q 'error while running Brindle Agent Setup.*WebView2 Runtime is not installed' "$log" ||
  fail "no error record in the log: $(cat "$log" 2>/dev/null)"
loaders=("$home"/webview2/WebView2Loader-*.dll)
[[ $(head -c 2 "${loaders[0]}" 2>/dev/null) == MZ ]] || fail "no loader written to the home: ${loaders[*]}"
echo "no runtime: exit $status, message and log record as expected"

# --- the backend's tests --------------------------------------------------------------------
source "$(dirname "$0")/../../support/display.sh"
ensure_display
# The prefix's default desktop may have been started without a display; a desktop of the test
# program's own is started by the test program itself, on this display.
name=$(basename "$tests")
"${wine[@]}" reg add "HKCU\\Software\\Wine\\AppDefaults\\$name\\Explorer" /v Desktop /d brindle-webview-tests /f >/dev/null 2>&1
"${wine[@]}" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v brindle-webview-tests /d 1280x1024 /f >/dev/null 2>&1
timeout 240 "${wine[@]}" "$tests"
