#pragma once
// Text helpers shared by every module: UTF-8 checks, Unicode white space, paths as text.

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

bool is_valid_utf8(std::string_view bytes);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Compared with ASCII letters folded to lower case; every other byte as it is.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Unicode White_Space property (not only ASCII).
bool is_unicode_space(char32_t c);
// Strips leading and trailing Unicode white space from UTF-8 text.
std::string_view trim_unicode(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// A path as UTF-8 text; parts that are not valid Unicode become U+FFFD.
std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(std::string_view utf8);

// Debug form of a text: double quotes, backslash escapes for quotes, backslashes and
// control characters ("\n", "\t", "\u{1b}"); other characters as they are.
std::string debug_quote(std::string_view text);

// Debug form of a value that may be absent, as the log shows optional fields: "Some(<value>)"
// or "None", a text quoted as debug_quote does.
std::string debug_option(const std::optional<std::string>& text);
template <std::integral N>
std::string debug_option(std::optional<N> number) {
    return number ? "Some(" + std::to_string(*number) + ")" : std::string("None");
}

} // namespace brindle
