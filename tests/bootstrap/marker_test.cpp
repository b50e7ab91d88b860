#include "bootstrap/marker.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "paths/locations.hpp"
#include "support/co_run.hpp"
#include "support/temp_dir.hpp"

namespace brindle::bootstrap {
namespace {

namespace fs = std::filesystem;

HeadCommitReader head_is(std::optional<std::string> head, int* calls = nullptr) {
    return [head, calls](const fs::path&) -> boost::asio::awaitable<std::optional<std::string>> {
        if (calls) ++*calls;
        co_return head;
    };
}

Result<nlohmann::json> write(const fs::path& root, std::optional<std::string> commit, std::optional<std::string> branch,
                             HeadCommitReader reader) {
    return test::co_run(write_bootstrap_marker(root, std::move(commit), std::move(branch), std::move(reader)));
}

TEST(BootstrapMarker, FileFormatIsExact) {
    test::TempDir dir;
    auto before = unix_seconds_now();
    auto r = write(dir.path(), "  abc\"\\ ", "feature/x", head_is("unused"));
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    auto at = (*r)["completedAtUnix"].get<std::uint64_t>();
    EXPECT_GE(at, before);
    EXPECT_EQ(test::read_file(paths::completion_marker(dir.path())),
              fmt::format("{{\n  \"completedAtUnix\": {},\n  \"pinnedBranch\": \"feature/x\",\n"
                          "  \"pinnedCommit\": \"  abc\\\"\\\\ \",\n  \"schemaVersion\": 1\n}}\n",
                          at));
    EXPECT_FALSE(fs::exists(paths::completion_marker_tmp(dir.path())));
}

TEST(BootstrapMarker, PinnedCommitSources) {
    struct Case {
        const char* name;
        std::optional<std::string> commit;
        std::optional<std::string> head;
        nlohmann::json expected;
        int git_calls;
    };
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
        EXPECT_EQ((*r)["pinnedBranch"], nullptr) << c.name;
        EXPECT_EQ(calls, c.git_calls) << c.name;
    }
}

TEST(BootstrapMarker, ReplacesAnOlderMarkerAndTruncatesALeftoverTemp) {
    test::TempDir dir;
    test::write_file(paths::completion_marker(dir.path()), "old marker that is much longer than the new one......"
                                                           "..........................................................");
    test::write_file(paths::completion_marker_tmp(dir.path()), std::string(4096, 'x'));
    ASSERT_TRUE(write(dir.path(), "c0ffee1", "main", nullptr));
    std::string text = test::read_file(paths::completion_marker(dir.path()));
    EXPECT_TRUE(text.starts_with("{\n")) << text;
    EXPECT_TRUE(text.ends_with("}\n")) << text;
    EXPECT_FALSE(text.ends_with("\n\n"));
    EXPECT_EQ(nlohmann::json::parse(text)["pinnedCommit"], "c0ffee1");
}

TEST(BootstrapMarker, FailuresNameTheStepAndKeepTheOlderMarker) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> arrange;
        std::function<std::string(const fs::path& root)> prefix;
    };
    const Case cases[] = {
        {"directory blocked by a file", [](const fs::path& root) { test::write_file(root / "brindle-agent", "x"); },
         [](const fs::path& root) {
             return "could not create bootstrap marker directory " + (root / "brindle-agent").string() + ": ";
         }},
        {"temp path is a folder",
         [](const fs::path& root) { fs::create_directories(paths::completion_marker_tmp(root) / "x"); },
         [](const fs::path& root) {
             return "could not create temp bootstrap marker " + paths::completion_marker_tmp(root).string() + ": ";
         }},
        {"a folder in the way of the marker",
         [](const fs::path& root) { fs::create_directories(paths::completion_marker(root) / "x"); },
         [](const fs::path& root) {
             return "could not publish bootstrap marker " + paths::completion_marker_tmp(root).string() + " \u2192 " +
                    paths::completion_marker(root).string() + ": ";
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
