#pragma once
// Search-path lists (PATH) split and joined by this system's rules: ';' with double-quoted
// entries on Windows, ':' elsewhere.

#include <filesystem>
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

// The folders of PATH that a search may use, in order: PATH read as Unicode text (nothing when
// it is unset or not) and split by this system's rules, a leading "~" standing for the user's
// profile folder. An empty entry and one that is not an absolute path are left out: a child
// starts in a folder of its own, where such an entry would name another place than here.
std::vector<std::filesystem::path> search_path_dirs();

// The first folder of search_path_dirs holding an executable of this name, as an absolute path
// spelled as the folder lists the name.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

} // namespace brindle::platform
