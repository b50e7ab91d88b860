#include "paths/home.hpp"

#include <gtest/gtest.h>

#include "log/logger.hpp"
#include "paths/locations.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::paths {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
TEST(ResolveHome, Table) {
    struct Case {
        const char* name;
        std::optional<std::string> brindle_home, xdg, home;
        fs::path expected;
    };
    const Case cases[] = {
        {"variable used as given", "/opt/brindle", "/xdg", "/home/u", "/opt/brindle"},
        {"leading spaces kept", "  /opt/b ", "/xdg", "/home/u", "  /opt/b "},
        {"relative value kept relative", "rel/home", "/xdg", "/home/u", "rel/home"},
        {"empty falls through", "", "/xdg", "/home/u", "/xdg/BrindleAgent"},
        {"ascii blank falls through", " \t\n", "/xdg", "/home/u", "/xdg/BrindleAgent"},
        {"unicode blank falls through", "\xE3\x80\x80\xC2\xA0\xE2\x80\x83", "/xdg", "/home/u", "/xdg/BrindleAgent"},
        {"not unicode falls through", "/opt/\xFF", "/xdg", "/home/u", "/xdg/BrindleAgent"},
        {"relative xdg ignored", std::nullopt, "xdg", "/home/u", "/home/u/.local/share/BrindleAgent"},
        {"local data from home", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/BrindleAgent"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.set("BRINDLE_HOME", c.brindle_home).set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
        EXPECT_EQ(resolve_home(), c.expected) << c.name;
        EXPECT_EQ(log_dir(), c.expected / "logs") << c.name;
        EXPECT_EQ(log_file_path(), c.expected / "logs" / "bootstrap-installer.log") << c.name;
    }
}

TEST(ResolveHome, WithoutHomeVariableUsesPasswordDatabaseProfile) {
    test::ScopedEnv env;
    env.set("BRINDLE_HOME", std::nullopt).set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    fs::path home = resolve_home();
    // root's entry exists on every machine this runs on
    EXPECT_EQ(home.filename(), ".brindle-agent");
    EXPECT_TRUE(home.is_absolute());
}
#endif

TEST(ResolveHome, IsRecomputedAtEveryCall) {
    test::ScopedEnv env("BRINDLE_HOME", "first");
    EXPECT_EQ(resolve_home(), fs::path("first"));
    env.set("BRINDLE_HOME", "second");
    EXPECT_EQ(resolve_home(), fs::path("second"));
}

class CopyInstaller : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env{"BRINDLE_HOME", (dir / "home").string()};
    fs::path dest = staged_installer(dir / "home");
};

TEST_F(CopyInstaller, CopiesIntoAMissingHomeAndReplacesAnOlderCopy) {
    auto r = copy_installer_to_home();
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    auto self = platform::current_exe_path();
    ASSERT_TRUE(self);
    EXPECT_EQ(fs::file_size(dest), fs::file_size(*self));

    test::write_file(dest, "old copy");
    ASSERT_TRUE(copy_installer_to_home());
    EXPECT_EQ(fs::file_size(dest), fs::file_size(*self));
}

TEST_F(CopyInstaller, UnwritableDestinationReturnsTheError) {
    fs::create_directories(dest / "in-the-way");
    auto r = copy_installer_to_home();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().code().has_value());
    EXPECT_TRUE(fs::is_directory(dest));
}

TEST_F(CopyInstaller, HomeBehindAFileReturnsTheError) {
    test::write_file(dir / "file", "x");
    test::ScopedEnv inner("BRINDLE_HOME", (dir / "file" / "home").string());
    EXPECT_FALSE(copy_installer_to_home());
}

#ifndef _WIN32
TEST_F(CopyInstaller, RunningFromTheDestinationSkipsTheCopy) {
    // Run a copy of the helper from the staged path itself: it must log the skip and leave the
    // file alone.
    fs::create_directories(dest.parent_path());
    fs::copy_file(BRINDLE_HELPER_SELF_COPY, dest);
    auto before = fs::last_write_time(dest);
    std::string cmd = fmt::format("BRINDLE_HOME='{}' '{}'", (dir / "home").string(), dest.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(fs::last_write_time(dest), before);
    std::string log = test::read_file(dir / "home" / "logs" / "bootstrap-installer.log");
    EXPECT_NE(log.find(" INFO brindle_bootstrap_lib::paths: installer already at destination; skipping self-copy dest="),
              std::string::npos)
        << log;
}
#endif

} // namespace
} // namespace brindle::paths
