#include "powershell/output_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(DecodeOutputLine, KeepsUtf8AndReadsTheRestAsWindows1252) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\u00E9 \u20AC \U0001F600"},
        {"\x93hi\x94", "\u201Chi\u201D"},
        {"\x80\x82\x8A\x9F", "\u20AC\u201A\u0160\u0178"},
        // The five bytes Windows-1252 leaves undefined become C1 controls.
        {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
        {"\xA0\xE9\xFF", "\u00A0\u00E9\u00FF"},
        // One invalid byte sends the whole line through Windows-1252, valid pairs included.
        {"\xC3\xA9\x93", "\u00C3\u00A9\u201C"},
        // A truncated sequence at the end is not UTF-8 either.
        {"abcdefgh\xE2\x82", "abcdefgh\u00E2\u201A"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_output_line(c.bytes), c.text) << c.text;
}

TEST(LineAssembler, JoinsLinesAcrossChunks) {
    std::vector<std::string> lines;
    auto emit = [&](std::string_view l) { lines.emplace_back(l); };
    LineAssembler a;
    for (std::string_view chunk : {"ab", "c\r", "\nde\n", "\r", "\n", "f\r"}) a.feed(chunk, emit);
    a.finish(emit);
    a.finish(emit);
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "de", "", "f\r"}));
}

} // namespace
} // namespace brindle
