#!/usr/bin/env bash
# Reads the resources back from a built brindle-setup.exe: manifest, version resource, icons,
# GUI subsystem, and no MinGW runtime DLLs (linked statically). Usage: win_resources_check.sh EXE
set -euo pipefail
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

# Manifest: resource type 24, name 1. Elements are matched whole, whatever the line breaks.
wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest"
manifest=$(tr '\n\t' '  ' <"$work/manifest" | tr -s ' ')
has_element() { # element name, then attribute or content patterns that must all sit in one element
  local name=$1; shift
  local element
  while IFS= read -r element; do
    local all=1 p
    for p in "$@"; do [[ $element == *"$p"* ]] || all=0; done
    ((all)) && return 0
  done < <(grep -o "<$name[^>]*>[^<]*" <<<"$manifest")
  return 1
}
check "execution level asInvoker without uiAccess" has_element requestedExecutionLevel 'level="asInvoker"' 'uiAccess="false"'
check "identity" has_element assemblyIdentity 'name="Brindle.Agent.Setup"' 'version="0.0.1.0"' 'processorArchitecture="*"' 'type="win32"'
check "description" has_element description '>Brindle Agent Setup'
for id in 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
  4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 35138b9a-5d96-4fbd-8e2d-a2440225f93a e2011457-1546-43c5-a5fe-008deee3d3f0; do
  check "supported OS $id" has_element supportedOS "Id=\"{$id}\""
done
check "DPI awareness" has_element dpiAwareness '>PerMonitorV2'
check "active code page" has_element activeCodePage '>UTF-8'
check "common controls 6" has_element assemblyIdentity 'name="Microsoft.Windows.Common-Controls"' 'version="6.0.0.0"' \
  'publicKeyToken="6595b64144ccf1df"'
check "one manifest only" test "$(wrestool -l --type=24 "$exe" | wc -l)" -eq 1

# Version resource: the fixed part (file and product version 0.0.1.0) and the strings.
wrestool -x --raw --type=16 "$exe" >"$work/version"
hex=$(od -An -tx1 -v "$work/version" | tr -s ' \n' ' ')
fixed=${hex#* bd 04 ef fe }
check "fixed version info present" test "$fixed" != "$hex"
# After the signature: structure version, then file MS/LS and product MS/LS, little-endian.
check "file and product version 0.0.1.0" test "${fixed:12:47}" = \
  "00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00"
strings -el "$work/version" >"$work/strings"
value_of() { grep -A1 -x "$1" "$work/strings" | sed -n 2p; }
check "CompanyName" test "$(value_of CompanyName)" = "Brindle"
check "FileDescription" test "$(value_of FileDescription)" = "Brindle Agent"
check "ProductName" test "$(value_of ProductName)" = "Brindle Agent"
check "FileVersion" test "$(value_of FileVersion)" = "0.0.1"
check "ProductVersion" test "$(value_of ProductVersion)" = "0.0.1"

# Icons: the group rebuilt as an .ico file, in several sizes.
wrestool -x --type=14 "$exe" >"$work/icon.ico"
sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
check "icon sizes 16 32 48 256 among: $sizes" bash -c '[[ " $0" == *" 16 "* && " $0" == *" 32 "* && " $0" == *" 48 "* && " $0" == *" 256 "* ]]' "$sizes"

# The image itself: a GUI program that needs no MinGW runtime next to it.
headers=$("$objdump" -p "$exe")
check "GUI subsystem" grep -q "Subsystem.*(Windows GUI)" <<<"$headers"
grep "DLL Name:" <<<"$headers" >"$work/dlls"
check "no MinGW runtime DLLs" bash -c '! grep -Eiq "libstdc|libgcc|libwinpthread" "$0"' "$work/dlls"

((failures == 0))
