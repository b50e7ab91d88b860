/*
 * Tests text helpers. trim_unicode trims white space at both ends, beyond ASCII too. is_valid_utf8
 * and utf8_lossy check and repair UTF-8. The ascii_i* family compares with case folding for A–Z
 * only. debug_quote and debug_option give escaped debug renderings.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    // Trimming uses the Unicode White_Space set. It includes NO-BREAK SPACE, NEXT LINE and OGHAM
    // SPACE MARK but not ZERO WIDTH SPACE, so only the latter survives; a string made only of
    // white space trims to "".
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n x\v\f", "x"},
        {"\xC2\xA0x\xC2\x85", "x"},                   // NO-BREAK SPACE, NEXT LINE
        {"\xE3\x80\x80x\xE2\x80\xA8", "x"},           // IDEOGRAPHIC SPACE, LINE SEPARATOR
        {"\xE2\x80\x8Ax\xE2\x80\xAF\xE2\x81\x9F", "x"}, // HAIR SPACE, NNBSP, MMSP
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},           // ZERO WIDTH SPACE is not white space
        {"\xE1\x9A\x80", ""},                         // OGHAM SPACE MARK
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Text, ValidatesAndRepairsUtf8) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\xE2\x80\x9Chi\xE2\x80\x9D"));
    // Bytes 0x93 and 0x94 are continuation bytes with no lead byte, so the string is rejected.
    EXPECT_FALSE(is_valid_utf8("\x93hi\x94"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x80"));         // truncated
    // The invalid byte is replaced by U+FFFD, encoded in UTF-8 as EF BF BD, and the bytes around
    // it are kept.
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
    EXPECT_TRUE(ascii_iequals("Transfer-Encoding", "transfer-ENCODING"));
    // Non-ASCII letters are compared byte for byte, so the two accented forms differ.
    EXPECT_FALSE(ascii_iequals("caf\xC3\x89", "caf\xC3\xA9")); // É and é differ beyond ASCII
    EXPECT_FALSE(ascii_iequals("info", "inf"));
    EXPECT_TRUE(ascii_istarts_with("TRANSFER-ENCODING: chunked", "transfer-encoding:"));
    EXPECT_FALSE(ascii_istarts_with("tr", "transfer"));
    EXPECT_TRUE(ascii_iends_with("Adwaita-Dark", "-dark"));
    EXPECT_TRUE(ascii_iends_with("logo.PNG", ".png"));
    // A suffix longer than the text never matches, even though the text is the suffix without its
    // dot.
    EXPECT_FALSE(ascii_iends_with("png", ".png"));
}

TEST(Text, DebugQuoteEscapes) {
    EXPECT_EQ(debug_quote("say \"hi\"\\"), R"("say \"hi\"\\")");
    EXPECT_EQ(debug_quote("a\nb\tc\r"), R"("a\nb\tc\r")");
    EXPECT_EQ(debug_quote("\x1b[31m"), R"("\u{1b}[31m")");
    EXPECT_EQ(debug_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

// A value shows as Some(...) and an empty optional shows as None; strings inside go through the
// same quoting as debug_quote.
TEST(Text, DebugOptionShowsSomeOrNone) {
    EXPECT_EQ(debug_option(std::optional<std::int32_t>(-1)), "Some(-1)");
    EXPECT_EQ(debug_option(std::optional<std::uint64_t>(1500)), "Some(1500)");
    EXPECT_EQ(debug_option(std::optional<std::int32_t>()), "None");
    EXPECT_EQ(debug_option(std::optional<std::string>("a \"b\"")), R"(Some("a \"b\""))");
    EXPECT_EQ(debug_option(std::optional<std::string>()), "None");
}

} // namespace
} // namespace brindle
