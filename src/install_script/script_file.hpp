#pragma once
// The two kinds of install script and the names each one goes by. Windows builds run the
// PowerShell script; POSIX builds run the shell script.

#include <string_view>

#include "platform/system.hpp"

namespace brindle::install_script {

enum class ScriptKind { PowerShell, Shell };

inline constexpr ScriptKind native_script_kind = platform::is_windows ? ScriptKind::PowerShell : ScriptKind::Shell;

// "install.ps1" / "install.sh"
constexpr std::string_view script_file_name(ScriptKind kind) {
    return kind == ScriptKind::PowerShell ? "install.ps1" : "install.sh";
}

// The extension of the script and of its cached copies: "ps1" / "sh".
constexpr std::string_view script_extension(ScriptKind kind) {
    return kind == ScriptKind::PowerShell ? "ps1" : "sh";
}

// The path of the script under the download site's folder: "/install.ps1" / "/install.sh".
constexpr std::string_view download_file_path(ScriptKind kind) {
    return kind == ScriptKind::PowerShell ? "/install.ps1" : "/install.sh";
}

// Windows PowerShell reads a script without the UTF-8 byte-order mark in the legacy code page,
// so PowerShell scripts are stored with the mark; shell scripts are stored as they come.
constexpr bool uses_utf8_bom(ScriptKind kind) { return kind == ScriptKind::PowerShell; }

} // namespace brindle::install_script
