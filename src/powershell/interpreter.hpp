#pragma once
// Choosing the program that runs the install script.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "powershell/script_kind.hpp"

namespace brindle::powershell {

// Windows PowerShell under SystemRoot, then under windir, then powershell.exe and then
// pwsh.exe on PATH (platform::find_on_path: absolute folders only), else the bare name
// "powershell.exe" for the system's own search.
std::filesystem::path find_powershell();

// "sh" on PATH (platform::find_on_path), else "/bin/sh".
std::filesystem::path find_sh();

std::filesystem::path find_interpreter(ScriptKind kind);

// The arguments after the interpreter: the fixed switches (PowerShell only), the script, then
// the caller's arguments in their order.
std::vector<std::string> interpreter_args(ScriptKind kind, const std::filesystem::path& script,
                                          const std::vector<std::string>& extra_args);

} // namespace brindle::powershell
