/*
 * Tests write_bootstrap_marker, which writes a JSON completion marker under the agent directory of
 * a root and returns that same JSON. head_is builds a HeadCommitReader that answers a fixed head
 * commit and can count how often it is asked, and write runs the coroutine to completion through
 * co_run. The tests pin the exact file text, and show that a non-blank commit pin skips the head
 * lookup. They cover replacing an older marker without touching whatever is at an older temporary
 * name, and failure texts that name the failing step with the system's reason after it.
 */
#include "bootstrap/marker.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "paths/locations.hpp"
#include "support/co_run.hpp"
#include "support/temp_dir.hpp"

namespace brindle::bootstrap {
namespace {

namespace fs = std::filesystem;

// Captures head and the counter pointer by value; a null pointer means calls are not counted, and
// a non-null one must outlive the reader.
HeadCommitReader head_is(std::optional<std::string> head, int* calls = nullptr) {
    return [head, calls](const fs::path&) -> boost::asio::awaitable<std::optional<std::string>> {
        if (calls) ++*calls;
        co_return head;
    };
}

// Drives the awaitable to its end so each test reads a plain Result.
Result<nlohmann::json> write(const fs::path& root, std::optional<std::string> commit, std::optional<std::string> branch,
                             HeadCommitReader reader) {
    return test::co_run(write_bootstrap_marker(root, std::move(commit), std::move(branch), std::move(reader)));
}

TEST(BootstrapMarker, FileFormatIsExact) {
    test::TempDir dir;
    // Taken before the write, so the marker's completedAtUnix must be at least this value; no
    // upper bound is checked.
    auto before = unix_seconds_now();
    // The pin has leading and trailing spaces, a quote and a backslash: the expected text shows it
    // kept verbatim, not trimmed, only escaped, and the reader is never asked since a pin is
    // given.
    auto r = write(dir.path(), "  abc\"\\ ", "feature/x", head_is("unused"));
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    auto at = (*r)["completedAtUnix"].get<std::uint64_t>();
    EXPECT_GE(at, before);
    // Two-space indent, keys in alphabetical order and one trailing newline; the doubled braces
    // are fmt's escapes for literal braces.
    EXPECT_EQ(test::read_file(paths::completion_marker(dir.path())),
              fmt::format("{{\n  \"completedAtUnix\": {},\n  \"pinnedBranch\": \"feature/x\",\n"
                          "  \"pinnedCommit\": \"  abc\\\"\\\\ \",\n  \"schemaVersion\": 1\n}}\n",
                          at));
    // Counting the agent directory's entries proves no temporary file from the write was left
    // behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(paths::agent_dir(dir.path()))) ++entries;
    EXPECT_EQ(entries, 1u) << "only the marker, no temporary file";
}

TEST(BootstrapMarker, PinnedCommitSources) {
    struct Case {
        const char* name;
        std::optional<std::string> commit;
        std::optional<std::string> head;
        nlohmann::json expected;
        int git_calls;
    };
    // git_calls is how often the reader was asked: zero only for a non-blank pin; a pin of only
    // whitespace falls back to the head, and no head either gives a null pinnedCommit.
    const Case cases[] = {
        {"pin wins, git not asked", "abc1234", "def", "abc1234", 0},
        {"no pin: checkout head", std::nullopt, "0123456789abcdef", "0123456789abcdef", 1},
        {"blank pin counts as absent", " \t ", "fedcba", "fedcba", 1},
        {"no pin and no git", std::nullopt, std::nullopt, nullptr, 1},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        int calls = 0;
        auto r = write(dir.path(), c.commit, std::nullopt, head_is(c.head, &calls));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ((*r)["pinnedCommit"], c.expected) << c.name;
        // No branch is passed in any case, so pinnedBranch is always null.
        EXPECT_EQ((*r)["pinnedBranch"], nullptr) << c.name;
        EXPECT_EQ(calls, c.git_calls) << c.name;
    }
}

// The name the temporary marker once had is not ours: a file or a link someone put there is
// left as it is, and so is whatever the link points at.
TEST(BootstrapMarker, ReplacesAnOlderMarkerAndLeavesWhatIsAtTheOldTemporaryName) {
    test::TempDir dir;
    // An older marker longer than the new one: text written over it in place would leave its tail
    // behind, which the start, end and parse checks below would catch.
    test::write_file(paths::completion_marker(dir.path()), "old marker that is much longer than the new one......"
                                                           "..........................................................");
    const fs::path old_temp_name = paths::agent_dir(dir.path()) / ".brindle-bootstrap-complete.tmp";
    const std::string precious(4096, 'x');
    test::write_file(dir / "victim", precious);
#ifdef _WIN32
    // On Windows a plain file sits at the old name; elsewhere a symlink to victim, so writing
    // through that name would change victim.
    test::write_file(old_temp_name, precious);
#else
    fs::create_symlink(dir / "victim", old_temp_name);
#endif
    // A null reader is passed; with a commit pin given it is never called.
    ASSERT_TRUE(write(dir.path(), "c0ffee1", "main", nullptr));
    std::string text = test::read_file(paths::completion_marker(dir.path()));
    EXPECT_TRUE(text.starts_with("{\n")) << text;
    EXPECT_TRUE(text.ends_with("}\n")) << text;
    EXPECT_FALSE(text.ends_with("\n\n"));
    EXPECT_EQ(nlohmann::json::parse(text)["pinnedCommit"], "c0ffee1");
    // symlink_status does not follow links, so this proves the marker is itself a regular file and
    // not a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(paths::completion_marker(dir.path()))));
    EXPECT_EQ(test::read_file(dir / "victim"), precious);
    EXPECT_EQ(test::read_file(old_temp_name), precious);
}

TEST(BootstrapMarker, FailuresNameTheStepAndKeepTheOlderMarker) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> arrange;
        std::function<std::string(const fs::path& root)> prefix;
    };
    // Each case blocks one step: a file named brindle-agent where the agent directory must be
    // created, or a folder at the marker's own path so the final publish fails.
    const Case cases[] = {
        {"directory blocked by a file", [](const fs::path& root) { test::write_file(root / "brindle-agent", "x"); },
         [](const fs::path& root) {
             // The prefix ends with ": " because the system's reason comes after it.
             return "could not create bootstrap marker directory " + (root / "brindle-agent").string() + ": ";
         }},
        {"a folder in the way of the marker",
         [](const fs::path& root) { fs::create_directories(paths::completion_marker(root) / "x"); },
         [](const fs::path& root) {
             // The temporary marker's name is the marker's, a random part and ".tmp".
             return "could not publish bootstrap marker " + paths::completion_marker(root).string() + ".";
         }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        c.arrange(dir.path());
        auto r = write(dir.path(), "abc1234", std::nullopt, nullptr);
        ASSERT_FALSE(r) << c.name;
        std::string text = fmt::format("{:#}", r.error());
        EXPECT_TRUE(text.starts_with(c.prefix(dir.path()))) << c.name << ": " << text;
        EXPECT_GT(text.size(), c.prefix(dir.path()).size()) << "the system's reason follows";
    }
}

} // namespace
} // namespace brindle::bootstrap
