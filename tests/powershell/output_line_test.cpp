#include "powershell/output_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brindle::powershell {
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
    auto emit = [&](std::string_view l, std::size_t cut) {
        EXPECT_EQ(cut, 0u);
        lines.emplace_back(l);
    };
    LineAssembler a;
    for (std::string_view chunk : {"ab", "c\r", "\nde\n", "\r", "\n", "f\r"}) a.feed(chunk, emit);
    a.finish(emit);
    a.finish(emit);
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "de", "", "f\r"}));
}

TEST(LineAssembler, KeepsTheStartOfALongLineAndCountsTheRest) {
    struct Case {
        std::vector<std::string_view> chunks;
        std::vector<std::string> lines; // "<kept>|<cut>"
    };
    const Case cases[] = {
        {{"abcdefgh\n"}, {"abcdefgh|0"}},
        {{"abcdefghij\n"}, {"abcdefgh|2"}},
        {{"abc", "defgh", "ijk", "l\nxy\n"}, {"abcdefgh|4", "xy|0"}},
        // The CR before the LF is not counted, wherever it fell.
        {{"abcdefghij\r\n"}, {"abcdefgh|2"}},
        {{"abcdefgh\r\n"}, {"abcdefgh|0"}},
        {{"abcdefg\r\n"}, {"abcdefg|0"}},
        // A final line without LF keeps its CR, here among the cut bytes.
        {{"abcdefghij\r"}, {"abcdefgh|3"}},
        {{"abcdefghijklmnop", "q"}, {"abcdefgh|9"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        auto emit = [&](std::string_view l, std::size_t cut) { got.push_back(std::string(l) + "|" + std::to_string(cut)); };
        LineAssembler a(8);
        for (auto chunk : c.chunks) a.feed(chunk, emit);
        a.finish(emit);
        EXPECT_EQ(got, c.lines) << c.chunks.front();
    }
}

TEST(ShownOutputLine, CutsAtTheLimitOnACharacterBoundaryWithAMark) {
    const std::size_t limit = shown_line_limit;
    const std::string letters(limit, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t cut;
        std::string shown;
    };
    const Case cases[] = {
        {"short", "plain", 0, "plain"},
        {"at the limit", letters, 0, letters},
        {"one byte over", letters + "y", 0, letters + "\u2026 (1 bytes cut)"},
        {"cut earlier", letters, 100, letters + "\u2026 (100 bytes cut)"},
        {"short but cut earlier", "abc", 5, "abc\u2026 (5 bytes cut)"},
        {"NUL bytes", std::string(limit + 10, '\0'), 0, std::string(limit, '\0') + "\u2026 (10 bytes cut)"},
        // A two-byte character across the limit is left out whole.
        {"character across the limit", letters.substr(1) + "\xC3\xA9z", 0,
         letters.substr(1) + "\u2026 (3 bytes cut)"},
        // The kept bytes end inside a character the cut split: still UTF-8, the half dropped.
        {"split by the earlier cut", "ab\xE2\x82", 1, "ab\u2026 (3 bytes cut)"},
        // Windows-1252: each quote becomes three bytes of text, so fewer bytes fit.
        {"Windows-1252", std::string(limit + 1, '\x93'), 0,
         [&] {
             std::string s;
             for (std::size_t i = 0; i < limit / 3; ++i) s += "\u201C";
             return s + "\u2026 (" + std::to_string(limit + 1 - limit / 3) + " bytes cut)";
         }()},
    };
    for (const auto& c : cases) {
        std::string scratch;
        EXPECT_EQ(std::string(shown_output_line(c.bytes, c.cut, scratch)), c.shown) << c.what;
    }
}

} // namespace
} // namespace brindle::powershell
