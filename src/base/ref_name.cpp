/*
 * Checks a branch name against git's ref-name rules: whole-name tests first, then each
 * slash-separated part, returning the first broken rule as text for the caller's message.
 */
#include "base/ref_name.hpp"

namespace brindle {

namespace {

// Bytes no ref may hold anywhere: ASCII controls, DEL, space and ~ ^ : ? * [ \ (a '?', '*'
// or '[' would read as a pattern, the others as revision syntax).
bool forbidden_byte(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
    case ' ': case '~': case '^': case ':': case '?': case '*': case '[': case '\\': return true;
    default: return false;
    }
}

std::optional<std::string> component_fault(std::string_view component) {
    if (component.empty()) return "it has an empty part (\"//\", or \"/\" at either end)";
    if (component.front() == '.') return "a part begins with \".\"";
    if (component.ends_with(".lock")) return "a part ends with \".lock\"";
    return std::nullopt;
}

} // namespace

std::optional<std::string> branch_name_fault(std::string_view name) {
    if (name.empty()) return "it is empty";
    if (name.front() == '-') return "it begins with \"-\"";
    if (name == "@") return "it is \"@\"";
    if (name == "HEAD") return "it is \"HEAD\"";
    for (unsigned char c : name)
        if (forbidden_byte(c)) return "it holds a space, a control character or one of ~ ^ : ? * [ \\";
    if (name.find("..") != std::string_view::npos) return "it holds \"..\"";
    if (name.find("@{") != std::string_view::npos) return "it holds \"@{\"";
    // The trailing "." is tested on the whole name; component_fault only looks at a leading dot of
    // each part.
    if (name.back() == '.') return "it ends with \".\"";
    // Walks the parts between slashes; for the last part find returns npos, so slash - start wraps
    // and substr takes the rest of the name. Example: "a//b" yields an empty second part and is
    // refused.
    for (std::size_t start = 0;;) {
        std::size_t slash = name.find('/', start);
        if (auto fault = component_fault(name.substr(start, slash - start))) return fault;
        if (slash == std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
}

} // namespace brindle
