// Windows only: the UTF-16 boundary of the platform layer.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/os_error.hpp"
#include "platform/win/wide.hpp"
#include "support/scoped_env.hpp"

namespace brindle::platform {
namespace {

// win::narrow must give nullopt for any unpaired or misordered surrogate. win::widen must invert
// narrow on every valid case and replace invalid UTF-8 instead of refusing it.
TEST(WinText, NarrowRejectsUnpairedSurrogatesAndWidenRepairsBadUtf8) {
    struct Case {
        const char* name;
        std::wstring wide;
        std::optional<std::string> utf8;
    };
    const Case cases[] = {
        {"empty", L"", ""},
        {"ascii", L"abc", "abc"},
        {"two- and three-byte forms", L"\u00e9\u2713", "\xC3\xA9\xE2\x9C\x93"},
        {"surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high surrogate at the end", L"a\xD800", std::nullopt},
        {"lone high surrogate before a letter", L"\xD800" L"a", std::nullopt},
        {"lone low surrogate", L"\xDC00", std::nullopt},
        {"pair in the wrong order", L"\xDC00\xD800", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::narrow(c.wide), c.utf8) << c.name;
        // The reverse check only runs where narrow gave text, since the surrogate cases have no
        // UTF-8 form.
        if (c.utf8) {
            EXPECT_EQ(win::widen(*c.utf8), c.wide) << c.name;
        }
    }
    // 0xFF never occurs in UTF-8, so widen turns that one byte into U+FFFD and keeps its
    // neighbours.
    EXPECT_EQ(win::widen("a\xFF" "b"), L"a\uFFFDb");
    // Paths are never refused: an unpaired surrogate in a file name becomes U+FFFD.
    EXPECT_EQ(path_to_utf8(std::filesystem::path(L"\xD83D\xDE00 \xD800")), "\xF0\x9F\x98\x80 \xEF\xBF\xBD");
    // The four UTF-8 bytes of U+1F600 become the UTF-16 surrogate pair in the path's native form.
    EXPECT_EQ(path_from_utf8("\xF0\x9F\x98\x80").native(), L"\xD83D\xDE00");
}

// env_utf8 must keep an unset variable (nullopt) apart from an empty one, and must return a value
// thousands of characters long whole.
TEST(WinEnv, ReadsUnsetEmptyNonAsciiAndNonUnicodeValues) {
    test::ScopedEnv env;
    env.set("BRINDLE_TEST_VAR", std::nullopt);
    EXPECT_EQ(env_utf8("BRINDLE_TEST_VAR"), std::nullopt);
    env.set("BRINDLE_TEST_VAR", "");
    EXPECT_EQ(env_utf8("BRINDLE_TEST_VAR"), "");
    env.set("BRINDLE_TEST_VAR", "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(env_utf8("BRINDLE_TEST_VAR"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    std::string longer(5000, 'v');
    env.set("BRINDLE_TEST_VAR", longer);
    EXPECT_EQ(env_utf8("BRINDLE_TEST_VAR"), longer);
    // The raw wide API sets a lone low surrogate that UTF-8 cannot hold, and env_utf8 must then
    // answer nullopt.
    ASSERT_TRUE(SetEnvironmentVariableW(L"BRINDLE_TEST_VAR", L"x\xDC00"));
    EXPECT_EQ(env_utf8("BRINDLE_TEST_VAR"), std::nullopt);
}

TEST(WinOsError, TextIsTheSystemsOwnWithoutTheLineBreak) {
    // For a system-category code the text comes from the system; the checks require it to be
    // non-empty, without a line break and without a trailing space.
    std::string text = os_error_text({ERROR_FILE_NOT_FOUND, std::system_category()});
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.back(), ' ');
    // A generic-category code gets the same text as std::error_code::message.
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::not_a_directory)),
              std::make_error_code(std::errc::not_a_directory).message());
    SetLastError(ERROR_ACCESS_DENIED);
    // last_os_error_code must report the thread's last error as a system-category code.
    EXPECT_EQ(last_os_error_code(), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
}

} // namespace
} // namespace brindle::platform
#endif
