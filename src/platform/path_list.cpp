#include "platform/path_list.hpp"

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace brindle::platform {

namespace {

std::optional<std::filesystem::path> expand_entry(std::string_view entry) {
    if (entry.empty()) return std::nullopt;
    if (entry.front() != '~') return path_from_utf8(entry);
    std::string_view rest = entry.substr(1);
    if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') return path_from_utf8(entry);
    auto profile = profile_dir();
    if (!profile) return std::nullopt;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return rest.empty() ? *profile : *profile / path_from_utf8(rest);
}

} // namespace

std::vector<std::string> split_path_list(std::string_view list, PathListRules rules) {
    std::vector<std::string> out;
    if (list.empty()) return out;
    std::string entry;
    bool quoted = false;
    for (char c : list) {
        if (rules == PathListRules::Windows && c == '"') {
            quoted = !quoted;
        } else if (c == path_list_separator(rules) && !quoted) {
            out.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    out.push_back(std::move(entry));
    return out;
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries, PathListRules rules) {
    const char sep = path_list_separator(rules);
    std::string out;
    bool first = true;
    for (const auto& e : entries) {
        if (!first) out += sep;
        first = false;
        if (rules == PathListRules::Windows) {
            if (e.find('"') != std::string::npos) return std::nullopt;
            if (e.find(';') != std::string::npos)
                out += '"' + e + '"';
            else
                out += e;
        } else {
            if (e.find(':') != std::string::npos) return std::nullopt;
            out += e;
        }
    }
    return out;
}

std::vector<std::filesystem::path> search_path_dirs() {
    std::vector<std::filesystem::path> dirs;
    auto list = env_utf8("PATH");
    if (!list) return dirs;
    for (const auto& entry : split_path_list(*list))
        if (auto dir = expand_entry(entry); dir && dir->is_absolute()) dirs.push_back(std::move(*dir));
    return dirs;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    for (const auto& dir : search_path_dirs())
        if (auto found = executable_in_dir(dir, name)) return found;
    return std::nullopt;
}

} // namespace brindle::platform
