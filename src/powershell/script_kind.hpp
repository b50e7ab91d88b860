#pragma once
// The kinds of install script the program knows how to run. Windows runs the PowerShell
// script; other systems run the shell-script twin, which speaks the same protocol.

#include <string_view>

namespace brindle {

enum class ScriptKind { PowerShell, Shell };

constexpr std::string_view script_file_name(ScriptKind kind) {
    return kind == ScriptKind::PowerShell ? "install.ps1" : "install.sh";
}

#ifdef _WIN32
inline constexpr ScriptKind native_script_kind = ScriptKind::PowerShell;
#else
inline constexpr ScriptKind native_script_kind = ScriptKind::Shell;
#endif

} // namespace brindle
