#pragma once
// Appending JSON text by hand where the key order is part of the format.

#include <string>
#include <string_view>

namespace brindle {

// Appends a JSON string literal: quotes, backslash escapes, \u00XX for other control characters.
void append_json_string(std::string& out, std::string_view text);

} // namespace brindle
