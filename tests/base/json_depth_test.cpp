/*
 * Checks json_nests_deeper_than, which measures how deeply brackets and braces nest in raw JSON
 * text without parsing it. Only brackets outside string literals count, and escapes decide where a
 * string ends. Sibling values do not add up, stray closers never push the count below zero, and
 * unclosed text is still measured.
 */
#include "base/json_depth.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brindle {
namespace {

// Builds depth openers followed by depth closers, e.g. nested(3) gives "[[[]]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        bool deeper;
    };
    // In the escaped-backslash case, "\\" closes the string, so [[[1]]] sits inside the outer
    // array at depth 4, which is past the limit of 3.
    const Case cases[] = {
        {"flat value", "42", 0, false},
        {"exactly at the limit", nested(3), 3, false},
        {"one past the limit", nested(4), 3, true},
        {"objects count as arrays do", R"({"a":{"b":{"c":[1]}}})", 3, true},
        {"siblings do not add up", "[[1],[2],[3],[[4]]]", 3, false},
        {"brackets inside a string", R"(["[[[[{{{{"])", 1, false},
        {"escaped quote keeps the string open", R"(["\"[[[[", 1])", 1, false},
        {"escaped backslash closes the string", R"(["\\", [[[1]]]])", 3, true},
        {"stray closers never go below zero", "]]]]" + nested(3), 3, false},
        {"unclosed text is still measured", std::string(5, '['), 4, true},
        {"default limit", nested(max_json_depth), max_json_depth, false},
        {"default limit, one more", nested(max_json_depth + 1), max_json_depth, true},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nests_deeper_than(c.text, c.limit), c.deeper) << c.what;
    // With no limit argument the default max_json_depth applies; 100000 levels must be reported as
    // deeper, while braces at exactly the default depth are not.
    EXPECT_TRUE(json_nests_deeper_than(nested(100000)));
    EXPECT_FALSE(json_nests_deeper_than(nested(max_json_depth, '{', '}')));
}

} // namespace
} // namespace brindle
