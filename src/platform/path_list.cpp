#include "platform/path_list.hpp"

namespace brindle::platform {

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

} // namespace brindle::platform
