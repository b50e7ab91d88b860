#include "paths/home.hpp"

#include <gtest/gtest.h>

#include "log/logger.hpp"
#include "paths/locations.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"
#include "platform/known_folders.hpp"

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
        // Not trimmed: a value with leading spaces is a relative path, made absolute like any other.
        {"leading spaces kept", "  /opt/b ", "/xdg", "/home/u", fs::current_path() / "  /opt/b "},
        {"relative value made absolute", "rel/home", "/xdg", "/home/u", fs::current_path() / "rel/home"},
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

#ifdef _WIN32
// The known folders answer on every Windows (and Wine) account, so the profile and relative
// fallbacks cannot be reached here; the table covers the variable and the first known folder.
TEST(ResolveHome, TableWithKnownFolders) {
    auto local = platform::local_app_data_dir();
    ASSERT_TRUE(local);
    const fs::path fallback = *local / "BrindleAgent";
    struct Case {
        const char* name;
        std::optional<std::string> brindle_home;
        fs::path expected;
    };
    const Case cases[] = {
        {"variable used as given", "D:\\brindle", "D:\\brindle"},
        {"leading spaces kept (a relative path then)", "  C:\\b ", fs::absolute(fs::path("  C:\\b "))},
        {"relative value made absolute", "rel\\home", fs::current_path() / "rel\\home"},
        {"non-ascii value", "C:\\Us\xC3\xA9rs\\\xE2\x9C\x93", fs::path(L"C:\\Us\u00e9rs\\\u2713")},
        {"unset", std::nullopt, fallback},
        {"empty falls through", "", fallback},
        {"ascii blank falls through", " \t\n", fallback},
        {"unicode blank falls through", "\xE3\x80\x80\xC2\xA0\xE2\x80\x83", fallback},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("BRINDLE_HOME", c.brindle_home);
        EXPECT_EQ(resolve_home(), c.expected) << c.name;
        EXPECT_EQ(log_file_path(), c.expected / "logs" / "bootstrap-installer.log") << c.name;
    }
}

TEST(ResolveHome, VariableThatIsNotUnicodeFallsThrough) {
    test::ScopedEnv restore("BRINDLE_HOME", std::nullopt);
    ASSERT_TRUE(SetEnvironmentVariableW(L"BRINDLE_HOME", L"C:\\home\xD800"));
    EXPECT_EQ(resolve_home(), *platform::local_app_data_dir() / "BrindleAgent");
}

TEST(KnownFolders, MatchTheFoldersTheSystemAnnouncesToPrograms) {
    // Windows also hands every process these folders as LOCALAPPDATA and USERPROFILE.
    test::ScopedEnv env;
    auto local = platform::local_app_data_dir();
    auto profile = platform::profile_dir();
    ASSERT_TRUE(local && profile);
    EXPECT_TRUE(local->is_absolute());
    EXPECT_TRUE(profile->is_absolute());
    wchar_t buf[MAX_PATH];
    if (DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, MAX_PATH); n > 0 && n < MAX_PATH) {
        EXPECT_EQ(*local, fs::path(buf));
    }
    if (DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buf, MAX_PATH); n > 0 && n < MAX_PATH) {
        EXPECT_EQ(*profile, fs::path(buf));
    }
}
#endif

TEST(ResolveHome, IsRecomputedAtEveryCall) {
    test::ScopedEnv env("BRINDLE_HOME", "first");
    EXPECT_EQ(resolve_home(), fs::current_path() / "first");
    env.set("BRINDLE_HOME", "second");
    EXPECT_EQ(resolve_home(), fs::current_path() / "second");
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

#ifndef _WIN32
// The copy was once made at the fixed name "<dest>.part": a link planted there is left alone,
// and so is its target, which the copy used to fill and make executable.
TEST_F(CopyInstaller, ALinkPlantedAtTheOldPartNameIsNotWrittenThrough) {
    const std::string precious = "someone else's file\n";
    test::write_file(dir / "victim", precious);
    fs::permissions(dir / "victim", fs::perms(0644));
    fs::create_directories(dest.parent_path());
    fs::create_symlink(dir / "victim", dest.string() + ".part");
    auto r = copy_installer_to_home();
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
    EXPECT_EQ(test::read_file(dir / "victim"), precious);
    EXPECT_EQ(fs::status(dir / "victim").permissions(), fs::perms(0644));
}
#endif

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

// Run a copy of the helper from the staged path itself: it must log the skip and leave the file
// alone (on Windows the copy would fail anyway, the running program being locked).
TEST_F(CopyInstaller, RunningFromTheDestinationSkipsTheCopy) {
    fs::create_directories(dest.parent_path());
    fs::copy_file(BRINDLE_HELPER_SELF_COPY, dest);
    auto before = fs::last_write_time(dest);
#ifdef _WIN32
    ASSERT_EQ(test::run_program({dest.native()}), 0u);
#else
    std::string cmd = fmt::format("BRINDLE_HOME='{}' '{}'", (dir / "home").string(), dest.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
#endif
    EXPECT_EQ(fs::last_write_time(dest), before);
    std::string log = test::read_file(dir / "home" / "logs" / "bootstrap-installer.log");
    EXPECT_NE(log.find(" INFO brindle_bootstrap_lib::paths: installer already at destination; skipping self-copy dest="),
              std::string::npos)
        << log;
}

#ifdef _WIN32
// A running copy of the setup program holds its file open for reading only.
TEST_F(CopyInstaller, DestinationLockedByARunningCopyReturnsTheError) {
    test::write_file(dest, "running copy");
    HANDLE held = CreateFileW(dest.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto r = copy_installer_to_home();
    CloseHandle(held);
    ASSERT_FALSE(r);
    // The new copy is moved over the held file, which the system refuses (access denied; a
    // sharing violation where the copy is written onto it).
    const auto code = r.error().code();
    EXPECT_TRUE(code == std::error_code(ERROR_ACCESS_DENIED, std::system_category()) ||
                code == std::error_code(ERROR_SHARING_VIOLATION, std::system_category()))
        << (code ? code->message() : std::string("no system error"));
    EXPECT_EQ(test::read_file(dest), "running copy");
    EXPECT_FALSE(fs::exists(dest.string() + ".part")) << "nothing left beside it";
}
#endif

} // namespace
} // namespace brindle::paths
