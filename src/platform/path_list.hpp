#pragma once
// Search-path lists (PATH) split and joined by this system's rules: ';' with double-quoted
// entries on Windows, ':' elsewhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

namespace brindle::platform {

enum class PathListRules { Windows, Posix };
inline constexpr PathListRules native_path_list_rules = is_windows ? PathListRules::Windows : PathListRules::Posix;

// How this system separates the entries of PATH.
constexpr char path_list_separator(PathListRules rules = native_path_list_rules) {
    return rules == PathListRules::Windows ? ';' : ':';
}

std::vector<std::string> split_path_list(std::string_view list, PathListRules rules = native_path_list_rules);
// nullopt when an entry cannot be written in a list (a double quote on Windows, the separator
// elsewhere).
std::optional<std::string> join_path_list(const std::vector<std::string>& entries,
                                          PathListRules rules = native_path_list_rules);

} // namespace brindle::platform
