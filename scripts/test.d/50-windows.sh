#!/usr/bin/env bash
# The Windows build: cross-compiles the tree with MinGW-w64 into build/windows and runs its tests
# (the C++ suite and the resource check) under Wine, in a fresh prefix, without a display.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/lib/common.sh

export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
jobs=$(nproc)
dir=build/windows

configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw.cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DBRINDLE_WERROR=ON -DBRINDLE_BENCH=OFF
cmake --build "$dir" -j "$jobs"

# The same settings as the toolchain's test emulator, so that wineserver -k finds its server.
export WINEPREFIX=$root/$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
# Create the prefix and keep one server with its system processes (services, explorer, ...) running
# for the whole run, their output on /dev/null. Otherwise the first test program starts them, they
# inherit its output pipe, and ctest waits on that pipe until every other test is done.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null

(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
