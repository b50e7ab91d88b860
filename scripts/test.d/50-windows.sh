#!/usr/bin/env bash
# The Windows build: cross-compiles the tree with MinGW-w64 into build/windows and runs its tests
# (the C++ suite and the resource check) under Wine, in a fresh prefix, without a display.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/lib/common.sh

jobs=$(nproc)
dir=build/windows

configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw.cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DBRINDLE_WERROR=ON -DBRINDLE_BENCH=OFF -DBRINDLE_UNITY=ON
cmake --build "$dir" -j "$jobs"

# The same settings as the toolchain's test emulator, so that wineserver -k finds its server.
export WINEPREFIX=$root/$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
server_pids=()
cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# The download tests (tests/install_script/download_win_test.cpp) need HTTPS servers on 127.0.0.1,
# which the Windows test program cannot run itself: openssl s_server replays canned answers from a
# folder, with a throwaway CA and certificates made here. Without openssl those tests skip.
https_dir=$root/$dir/https-test

# Starts s_server for one certificate; sets https_port.
start_https_server() { # <certificate name> [<folder served>]
  local name=$1 www=${2:-$https_dir/www}
  local log=$https_dir/$name-$(basename "$www").log
  # SIGPIPE ignored: a client that drops the connection early must not end the server.
  (cd "$www" && trap '' PIPE &&
    exec openssl s_server -HTTP -accept 127.0.0.1:0 -cert "$https_dir/$name.pem" -key "$https_dir/$name.key" </dev/null >"$log" 2>&1) &
  server_pids+=($!)
  local i port
  for i in $(seq 100); do
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log" 2>/dev/null)
    [[ -n "$port" ]] && { https_port=$port; return; }
    sleep 0.1
  done
  return 1
}

# Each file of www/ is a whole HTTP answer: status line, headers, body.
serve_canned_answers() {
  local www=$https_dir/www port=$1 n
  mkdir -p "$www/wp-content/uploads/brindle-agent" "$www/r"
  printf 'HTTP/1.0 200 OK\r\nContent-Length: 22\r\n\r\nWrite-Host hi\r\n\000\001\377end\n' \
    >"$www/wp-content/uploads/brindle-agent/install.ps1"
  # Chunked: Wine's WinHTTP does not notice a TLS server closing after a body of unknown length.
  { printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n'
    seq 1 60000 | awk '{ s = s $0 "\n" } length(s) >= 4000 { printf "%x\r\n%s\r\n", length(s), s; s = "" }
      END { if (s != "") printf "%x\r\n%s\r\n", length(s), s; printf "0\r\n\r\n" }'
  } >"$www/large"
  # Ended only by the connection's close, which WinHTTP cannot tell from a cut: refused.
  printf 'HTTP/1.0 200 OK\r\n\r\nWrite-Host half' >"$www/no-length"
  printf 'HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found' >"$www/missing"
  printf 'HTTP/1.0 302 Found\r\nContent-Length: 0\r\n\r\n' >"$www/moved-nowhere"
  printf 'HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\ntwelve bytes' >"$www/short"
  printf 'HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nredirected\n' >"$www/r/0"
  for n in $(seq 1 11); do
    printf 'HTTP/1.0 302 Found\r\nLocation: %d\r\nContent-Length: 0\r\n\r\n' $((n - 1)) >"$www/r/$n"
  done
  printf 'HTTP/1.0 301 Moved Permanently\r\nLocation: https://127.0.0.1:%s/r/1\r\n\r\n' "$port" >"$www/absolute"
  printf 'HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%s/r/0\r\n\r\n' "$port" >"$www/to-http"
}

# Signed scripts (tests/install_script/download_win_test.cpp): one site per case, each its own
# server, since the script's address is fixed below the host. Signed with this build tree's test
# keys (cmake/modules/script_signing.cmake) through scripts/sign-script, as a release is.
# Sets BRINDLE_TEST_HTTPS_SIGNED_SITES to "<case>=<port>;...".
signed_dir=$https_dir/signed
canned_file() { # <file> <status line>; the body on standard input
  local body
  body=$(mktemp)
  cat >"$body"
  { printf '%s\r\nContent-Length: %d\r\n\r\n' "$2" "$(stat -c %s "$body")"; cat "$body"; } >"$1"
  rm -f "$body"
}
serve_signed_sites() {
  local keys=$root/$dir/script-signing site sites=() folder script=$signed_dir/install.ps1
  [[ -f $keys/test-key.pem && -f $keys/unknown-key.pem ]] || return 1
  mkdir -p "$signed_dir"
  printf 'Write-Host signed\r\n' >"$script"
  # One byte changed after signing.
  printf 'Write-Host signeD\r\n' >"$signed_dir/flipped.ps1"
  OPENSSL=openssl scripts/sign-script "$keys/test-key.pem" "$script" >/dev/null || return 1
  cp "$script.sig" "$signed_dir/good.sig"
  OPENSSL=openssl scripts/sign-script "$keys/unknown-key.pem" "$script" >/dev/null || return 1
  cp "$script.sig" "$signed_dir/unknown.sig"
  local portal='<html><body>Please log in to the hotel network</body></html>'
  for site in good unknown-key flipped-byte no-sig huge-sig captive-portal; do
    folder=$signed_dir/$site/wp-content/uploads/brindle-agent
    mkdir -p "$folder"
    case $site in
      flipped-byte) canned_file "$folder/install.ps1" 'HTTP/1.0 200 OK' <"$signed_dir/flipped.ps1" ;;
      captive-portal) printf '%s\n' "$portal" | canned_file "$folder/install.ps1" 'HTTP/1.0 200 OK' ;;
      *) canned_file "$folder/install.ps1" 'HTTP/1.0 200 OK' <"$script" ;;
    esac
    case $site in
      good|flipped-byte) canned_file "$folder/install.ps1.sig" 'HTTP/1.0 200 OK' <"$signed_dir/good.sig" ;;
      unknown-key) canned_file "$folder/install.ps1.sig" 'HTTP/1.0 200 OK' <"$signed_dir/unknown.sig" ;;
      no-sig) printf 'not found' | canned_file "$folder/install.ps1.sig" 'HTTP/1.0 404 Not Found' ;;
      huge-sig) head -c 5000 /dev/zero | tr '\0' 0 | canned_file "$folder/install.ps1.sig" 'HTTP/1.0 200 OK' ;;
      captive-portal) printf '%s\n' "$portal" | canned_file "$folder/install.ps1.sig" 'HTTP/1.0 200 OK' ;;
    esac
    start_https_server named "$signed_dir/$site" || return 1
    sites+=("$site=$https_port")
  done
  local IFS=';'
  export BRINDLE_TEST_HTTPS_SIGNED_SITES="${sites[*]}"
}

start_https_servers() {
  command -v openssl >/dev/null || return 1
  rm -rf "$https_dir"
  mkdir -p "$https_dir/www"
  # RSA keys: Wine's certificate check rejects an ECDSA signature whose r or s is shorter than
  # the curve's size (about one fresh signature in a hundred), which Windows accepts.
  local key=(-newkey rsa:2048 -nodes) ca
  for ca in ca other-ca; do
    openssl req -x509 "${key[@]}" -keyout "$https_dir/$ca.key" -out "$https_dir/$ca.pem" -days 2 \
      -subj "/CN=Brindle Test $ca" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign ||
      return 1
  done
  local name san
  # The named server's certificate carries 127.0.0.1 as a DNS name too: Wine's SSL policy matches
  # the host against DNS names only, where Windows also matches IP addresses.
  for name in named wrong-name; do
    [[ $name == named ]] && san=IP:127.0.0.1,DNS:127.0.0.1 || san=DNS:wrong-name.invalid
    openssl req "${key[@]}" -keyout "$https_dir/$name.key" -out "$https_dir/$name.csr" -subj "/CN=$name" || return 1
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" >"$https_dir/$name.ext"
    openssl x509 -req -in "$https_dir/$name.csr" -CA "$https_dir/ca.pem" -CAkey "$https_dir/ca.key" \
      -CAcreateserial -days 2 -extfile "$https_dir/$name.ext" -out "$https_dir/$name.pem" || return 1
  done
  local port wrong_name_port https_port
  start_https_server named || return 1
  port=$https_port
  start_https_server wrong-name || return 1
  wrong_name_port=$https_port
  serve_canned_answers "$port"
  # Without the build tree's test keys the signed download tests skip.
  serve_signed_sites || echo "50-windows: no signed script sites" >&2
  # Wine sees the Linux file system as drive Z:.
  export BRINDLE_TEST_HTTPS_PORT=$port BRINDLE_TEST_HTTPS_WRONG_NAME_PORT=$wrong_name_port \
    BRINDLE_TEST_HTTPS_CA="Z:${https_dir//\//\\}\\ca.pem" BRINDLE_TEST_HTTPS_OTHER_CA="Z:${https_dir//\//\\}\\other-ca.pem"
}
if ! start_https_servers >"$root/$dir/https-test.log" 2>&1; then
  echo "50-windows: no test HTTPS servers (see $dir/https-test.log); the download tests skip" >&2
fi
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
# Create the prefix and keep one server with its system processes (services, explorer, ...) running
# for the whole run, their output on /dev/null. Otherwise the first test program starts them, they
# inherit its output pipe, and ctest waits on that pipe until every other test is done.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null

# Wine fails to start a process now and then, whoever starts it (docs/windows-build.md). The
# emulator's setarch -R made that unseen here; should it still happen, such a test runs once
# more, and a fault of ours fails both times.
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2)
