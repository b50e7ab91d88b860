#include "shell/open_scope.hpp"

#include <array>
#include <cctype>

namespace brindle::shell {

// Accepts a target only when one of four scheme prefixes is followed by a letter, digit or
// underscore and at least one more character. A line break after that first character rejects it,
// so "tel:5" fails for length.
bool open_target_allowed(std::string_view target) {
    constexpr std::array<std::string_view, 4> schemes{"mailto:", "tel:", "http://", "https://"};
    for (auto scheme : schemes) {
        if (!target.starts_with(scheme)) continue;
        auto rest = target.substr(scheme.size());
        if (rest.size() < 2) return false;
        auto c = static_cast<unsigned char>(rest[0]);
        if (!(std::isalnum(c) || c == '_')) return false;
        for (char ch : rest.substr(1))
            if (ch == '\n' || ch == '\r') return false;
        return true;
    }
    return false;
}

} // namespace brindle::shell
