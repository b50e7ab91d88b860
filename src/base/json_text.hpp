#pragma once
// Appending JSON text by hand where the key order is part of the format.

#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// Appends a JSON string literal: quotes, backslash escapes, \u00XX for other control characters.
void append_json_string(std::string& out, std::string_view text);

// The same, or null when there is no text.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

} // namespace brindle
