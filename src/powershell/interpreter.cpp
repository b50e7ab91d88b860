/*
 * Picks the program that runs the install script and builds the arguments that follow it:
 * find_interpreter chooses the PowerShell search or the sh search by ScriptKind, and
 * interpreter_args lays out the switches, the script path and the caller's arguments. Each search
 * falls back to a bare name or fixed path instead of failing.
 */
#include "powershell/interpreter.hpp"

#include <system_error>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/path_list.hpp"

namespace brindle::powershell {
namespace {

// Any error, such as a path that does not exist, counts as not a regular file.
bool names_regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

} // namespace

std::filesystem::path find_powershell() {
    // SystemRoot is tried before windir; an unset variable or a missing powershell.exe under it
    // moves on to the next one.
    for (const char* var : {"SystemRoot", "windir"}) {
        auto root = platform::env_utf8(var);
        if (!root) continue;
        auto candidate = path_from_utf8(*root) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
        if (names_regular_file(candidate)) return candidate;
    }
    for (const char* name : {"powershell.exe", "pwsh.exe"})
        if (auto found = platform::find_on_path(name)) return *found;
    return "powershell.exe";
}

std::filesystem::path find_sh() {
    if (auto found = platform::find_on_path("sh")) return *found;
    return "/bin/sh";
}

std::filesystem::path find_interpreter(ScriptKind kind) {
    return kind == ScriptKind::PowerShell ? find_powershell() : find_sh();
}

std::vector<std::string> interpreter_args(ScriptKind kind, const std::filesystem::path& script,
                                          const std::vector<std::string>& extra_args) {
    std::vector<std::string> args;
    // PowerShell hands whatever follows the -File script to the script itself, so its switches
    // must come first; sh gets only the script and the arguments.
    if (kind == ScriptKind::PowerShell) args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"};
    args.push_back(path_to_utf8(script));
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

} // namespace brindle::powershell
