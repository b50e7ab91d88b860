/*
 * Tells from a file name alone whether it names a known script interpreter: the name is lowered,
 * stripped of suffixes and matched against a fixed list.
 */
#include "platform/process_query.hpp"

#include <array>

namespace brindle::platform {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool is_script_interpreter(std::string_view file_name) {
    std::string name;
    for (char c : file_name) name += ascii_lower(c);
    // Example: "Python3.11.EXE" lowers to "python3.11.exe", loses ".exe", then its trailing digits
    // and dots, leaving "python".
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    // Versioned names: python3, python3.11, perl5.36.0.
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) name.pop_back();
    static constexpr std::array<std::string_view, 14> interpreters{
        "python", "pythonw", "py", "pypy", "sh", "dash", "bash", "zsh", "ksh", "mksh", "node", "nodejs", "perl", "ruby",
    };
    for (auto known : interpreters)
        if (name == known) return true;
    return false;
}

} // namespace brindle::platform
