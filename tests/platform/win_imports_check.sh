#!/usr/bin/env bash
# The DLLs brindle-setup.exe imports statically must all be KnownDLLs, which Windows loads from
# System32 whatever lies beside the program; any other system DLL is delay-loaded, after the DLL
# search has been limited to System32. A DLL that is neither is named with its importer's table.
# The list is the KnownDLLs of Windows 10 and 11 that the program may use
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs; ntdll is always known).
# The manifest lists Windows 7 and later: functions those systems lack are looked up at run time,
# never imported (a missing import stops the program before any code of its own runs).
# Usage: win_imports_check.sh EXE
set -euo pipefail
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
known=(advapi32 combase comdlg32 gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ole32 oleaut32
  psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 ntdll)
dump=$("$objdump" -p "$exe")
# The static import tables only: their section ends where the delay-import tables begin.
imports=$(sed -n '/^The Import Tables/,/^The Delay Import Tables/p' <<<"$dump" |
  sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//' | sort -u)
[[ -n $imports ]] || { echo "FAILED: no import table read from $exe" >&2; exit 1; }
failures=0
for dll in $imports; do
  if printf '%s\n' "${known[@]}" | grep -qx "$dll"; then
    echo "ok: $dll.dll is a KnownDLL"
  else
    echo "FAILED: $dll.dll is imported statically but is not a KnownDLL (delay-load it)" >&2
    failures=$((failures + 1))
  fi
done
# Newer than Windows 7 (the per-monitor DPI functions: Windows 10 1607, GetDpiForMonitor 8.1;
# SetDefaultDllDirectories: 8, or 7 with an update) and taken at run time by the program.
newer=(GetDpiForWindow AdjustWindowRectExForDpi GetSystemMetricsForDpi GetDpiForMonitor SetDefaultDllDirectories
  SetThreadDescription GetSystemTimePreciseAsFileTime)
functions=$(sed -n '/^The Import Tables/,/^The Delay Import Tables/p' <<<"$dump" |
  awk '/^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/{print $3}')
for f in "${newer[@]}"; do
  if grep -qx "$f" <<<"$functions"; then
    echo "FAILED: $f is imported statically; Windows 7 does not have it" >&2
    failures=$((failures + 1))
  else
    echo "ok: $f is not imported"
  fi
done
exit $((failures > 0))
