#pragma once
// A guard for JSON text from outside (script output, page messages): the decoded values are
// copied, compared and written out by recursive code, so a text nested deep enough would
// overflow the stack. Texts deeper than the limit are refused before anything decodes them.

#include <cstddef>
#include <string_view>

namespace brindle {

// Deeper than anything this program exchanges, far below what recursion over it can take.
inline constexpr std::size_t max_json_depth = 256;

// True when the arrays and objects of `text` nest deeper than `limit` (brackets inside strings
// do not count). Looks at the text only: it need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, std::size_t limit = max_json_depth);

} // namespace brindle
