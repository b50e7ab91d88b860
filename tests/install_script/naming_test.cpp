/*
 * Checks the pure naming and selection rules of the install-script code: which build pins ship,
 * what counts as a git SHA, how refs are shortened and turned into cache file names, how commit
 * and branch pins become a ScriptRef, the source display texts, the UTF-8 byte-order mark, and the
 * built-in download options. Most tests are tables, each row one input and its expected result or
 * error chain.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "install_script/bom.hpp"
#include "install_script/download_options.hpp"
#include "install_script/pins.hpp"
#include "install_script/resolved_script.hpp"
#include "install_script/script_ref.hpp"

namespace brindle::install_script {
namespace {

// Only the exact, case-sensitive name BUILD_PIN_BRANCH yields a value in this build; the commit
// pin ships unset, and unknown or lower-case names give nothing.
TEST(BuildPin, ShippedValues) {
    EXPECT_EQ(build_pin("BUILD_PIN_COMMIT"), std::nullopt);
    EXPECT_EQ(build_pin("BUILD_PIN_BRANCH"), std::optional<std::string>("brindleagent"));
    EXPECT_EQ(build_pin("BUILD_PIN_OTHER"), std::nullopt);
    EXPECT_EQ(build_pin("build_pin_branch"), std::nullopt);
    EXPECT_EQ(build_pin(""), std::nullopt);
}

// A SHA here is 7 to 40 hex digits of either case: "abcdef" (6) and forty plus one (41) fail, as
// does any space, non-hex letter or UTF-8 byte.
TEST(IsGitSha, Table) {
    const std::string forty(40, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"abcdef1", true},           {"ABCDEF1", true},        {"0123456789abcdefABCDEF", true},
        {forty, true},               {forty + "a", false},     {"abcdef", false},
        {"", false},                 {"G123456", false},       {"abcdef1 ", false},
        {" abcdef1", false},         {"abcdeg1", false},       {"ab\xC3\xA9" "def1", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_git_sha(text), expected) << debug_quote(text);
}

// Only a SHA longer than 12 digits is cut to its first 12: 13 digits shrink, 12 stay, a 41-digit
// text is no SHA and stays whole, and branch names are never cut.
TEST(ShortRef, ShortensOnlyLongShas) {
    const std::string sha40 = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(short_ref(sha40), "0123456789ab");
    EXPECT_EQ(short_ref("0123456789ab"), "0123456789ab");
    EXPECT_EQ(short_ref("0123456789abc"), "0123456789ab");
    EXPECT_EQ(short_ref("a-very-long-branch-name"), "a-very-long-branch-name");
    EXPECT_EQ(short_ref(sha40 + "0"), sha40 + "0");
}

// Letters, digits, '.', '_' and '-' stay; each other character becomes one underscore whatever its
// UTF-8 length, so "café" gives "caf_" and the three- and four-byte pair around "x" gives "_x_".
// Dots are kept, so "..\\.." becomes ".._..", and an empty ref still gets the "install-" stem.
TEST(CacheFileName, SanitisesEveryOtherCharacterToOneUnderscore) {
    const std::pair<std::string, std::string> cases[] = {
        {"main", "install-main"},
        {"feature/x y", "install-feature_x_y"},
        {"v1.2_rc-3", "install-v1.2_rc-3"},
        {"caf\xC3\xA9", "install-caf_"},                 // two-byte character
        {"\xE2\x86\x92x\xF0\x9F\x99\x82", "install-_x_"}, // three- and four-byte characters
        {"..\\..", "install-.._.."},
        {"", "install-"},
        {"a\tb:c*d", "install-a_b_c_d"},
    };
    for (const auto& [ref, stem] : cases) {
        EXPECT_EQ(cache_file_name(ref, ScriptKind::PowerShell), stem + ".ps1") << debug_quote(ref);
        EXPECT_EQ(cache_file_name(ref, ScriptKind::Shell), stem + ".sh") << debug_quote(ref);
    }
    // The cache path is the sanitised name under the "bootstrap-cache" folder of the given home.
    ScriptRef ref{ScriptRef::Kind::Mutable, "feature/x y"};
    EXPECT_EQ(cache_path("home", ref, ScriptKind::PowerShell),
              std::filesystem::path("home") / "bootstrap-cache" / "install-feature_x_y.ps1");
}

// A valid SHA commit wins as Immutable; otherwise a non-blank branch is used as Mutable,
// untrimmed. An invalid or empty commit with no usable branch fails naming that commit, and only
// when no commit is given does a blank branch (including U+3000) or no pin give the no-pin error.
TEST(ChooseScriptRef, Table) {
    using K = ScriptRef::Kind;
    const std::string sha40 = "0123456789abcdef0123456789abcdef01234567";
    const std::string no_pin = "no install-script pin supplied \u2014 installer cannot resolve a script source";
    struct Case {
        const char* name;
        std::optional<std::string> commit, branch;
        std::optional<ScriptRef> ref;
        std::string error;
    };
    const Case cases[] = {
        {"7-digit commit", "abcdef1", "main", ScriptRef{K::Immutable, "abcdef1"}, ""},
        {"40-digit commit", sha40, std::nullopt, ScriptRef{K::Immutable, sha40}, ""},
        {"6-digit commit falls to branch", "abcdef", "main", ScriptRef{K::Mutable, "main"}, ""},
        {"41-digit commit falls to branch", sha40 + "0", "main", ScriptRef{K::Mutable, "main"}, ""},
        {"non-hex commit falls to branch", "G123456", "main", ScriptRef{K::Mutable, "main"}, ""},
        {"empty commit falls to branch", "", "brindleagent", ScriptRef{K::Mutable, "brindleagent"}, ""},
        {"branch kept untrimmed", std::nullopt, " feature/x y ", ScriptRef{K::Mutable, " feature/x y "}, ""},
        {"non-hex commit without branch", "G123456", std::nullopt, std::nullopt,
         "install script pin commit `G123456` is not a valid git SHA"},
        {"invalid commit with blank branch", "xyz", "   ", std::nullopt,
         "install script pin commit `xyz` is not a valid git SHA"},
        {"empty commit, no branch", "", std::nullopt, std::nullopt, "install script pin commit `` is not a valid git SHA"},
        {"blank branch, no commit", std::nullopt, " \t ", std::nullopt, no_pin},
        {"unicode-blank branch", std::nullopt, "\xE3\x80\x80", std::nullopt, no_pin},
        {"no pins", std::nullopt, std::nullopt, std::nullopt, no_pin},
    };
    for (const auto& c : cases) {
        auto r = choose_script_ref(c.commit, c.branch);
        if (c.ref) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().chain();
            EXPECT_EQ(*r, *c.ref) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().chain(), c.error) << c.name;
        }
    }
}

TEST(ScriptSource, DisplayTexts) {
    EXPECT_EQ(fmt::format("{}", ScriptSource::DevCheckout), "dev checkout");
    EXPECT_EQ(fmt::format("{}", ScriptSource::Cached), "cached");
    EXPECT_EQ(fmt::format("{}", ScriptSource::Downloaded), "downloaded");
}

// The mark is added only when the text does not already start with all three bytes: a partial
// "\xEF\xBB" or a mark after a leading NUL still gets a full mark in front, and an existing mark
// is never doubled.
TEST(EnsureUtf8Bom, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\xEF\xBB\xBF"},
        {"a", "\xEF\xBB\xBF" "a"},
        {"\xEF\xBB", "\xEF\xBB\xBF\xEF\xBB"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"\xEF\xBB\xBF" "Write-Host", "\xEF\xBB\xBF" "Write-Host"},
        {"Write-Host", "\xEF\xBB\xBF" "Write-Host"},
        {std::string("\0\xEF\xBB\xBF", 4), std::string("\xEF\xBB\xBF\0\xEF\xBB\xBF", 7)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ensure_utf8_bom(in), out) << debug_quote(in);
}

// The built-in options point at the public host with a 60-second limit, and their roots are
// exactly the bundled PEM text.
TEST(DownloadOptions, BuiltIn) {
    auto options = built_in_download_options();
    EXPECT_EQ(options.host, "downloads.brindle.example");
    EXPECT_EQ(options.time_limit, std::chrono::seconds(60));
    EXPECT_EQ(download_url(options, ScriptKind::PowerShell),
              "https://downloads.brindle.example/wp-content/uploads/brindle-agent/install.ps1");
    EXPECT_EQ(download_url(options, ScriptKind::Shell),
              "https://downloads.brindle.example/wp-content/uploads/brindle-agent/install.sh");
    // A PEM bundle of many roots.
    auto pem = built_in_root_certificates();
    EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
    // Counting BEGIN lines in the bundle; more than 50 shows it is a full root set and not a
    // single test CA.
    std::size_t count = 0;
    for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++count;
    EXPECT_GT(count, 50u);
    EXPECT_EQ(options.root_certificates, pem);
}

} // namespace
} // namespace brindle::install_script
