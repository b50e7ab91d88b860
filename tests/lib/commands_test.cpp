/*
 * Tests the command table from make_command_table. It covers the synchronous commands for run
 * mode, home folder, log path and opening the log folder, and checks that the bootstrap commands
 * are registered as asynchronous. Fixture builds a fresh AppState, RecordingApp and table, then
 * calls commands by name with an empty JSON object. BRINDLE_HOME, set through ScopedEnv, decides
 * where the home is. When a test injects an opener, it stands in for the system's way of opening a
 * folder.
 */
#include "lib/commands.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "shell/runtime.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::app {
namespace {

struct Fixture {
    // With no opener given, open_folder stays empty and the table falls back to the system opener,
    // as the tests that pass none show.
    explicit Fixture(RunMode mode, std::function<Result<void>(const std::filesystem::path&)> opener = {}) {
        CommandDeps deps;
        deps.state = std::make_shared<AppState>(runtime.executor(), mode);
        deps.app = &app;
        deps.open_folder = std::move(opener);
        table = make_command_table(std::move(deps));
    }
    // The result of find is dereferenced unchecked, so name must be in the table. The return value
    // is the command's JSON value or its error.
    Result<shell::Json> sync(std::string_view name) { return table.find(name)->sync(shell::Json::object()); }

    shell::Runtime runtime;
    test::RecordingApp app;
    shell::CommandTable table;
};

TEST(Commands, ModeHomeAndLogPathInBothModes) {
    test::TempDir dir;
    test::ScopedEnv env("BRINDLE_HOME", (dir / "home").string());
    // Both run modes give the same home and log path; only get_mode differs.
    for (auto mode : {RunMode::Install, RunMode::Update}) {
        Fixture f(mode);
        EXPECT_EQ(*f.sync("get_mode"), mode == RunMode::Install ? "install" : "update");
        EXPECT_EQ(*f.sync("get_tallow_home"), (dir / "home").string());
        // The same path whether or not the folder exists.
        EXPECT_EQ(*f.sync("get_log_path"), (dir / "home" / "logs" / "bootstrap-installer.log").string());
    }
    // Creating the logs folder afterwards must not change the answer.
    std::filesystem::create_directories(dir / "home" / "logs");
    EXPECT_EQ(*Fixture(RunMode::Install).sync("get_log_path"),
              (dir / "home" / "logs" / "bootstrap-installer.log").string());
}

// The home is read from BRINDLE_HOME on each call, not when the fixture is built, so the same
// fixture gives the second value once the variable changes.
TEST(Commands, HomeIsResolvedAtEveryCall) {
    Fixture f(RunMode::Install);
    // Answered absolute: "/first" is Z:\first on a Windows drive.
    test::ScopedEnv a("BRINDLE_HOME", "/first");
    EXPECT_EQ(*f.sync("get_tallow_home"), std::filesystem::absolute("/first").string());
    test::ScopedEnv b("BRINDLE_HOME", "/second");
    EXPECT_EQ(*f.sync("get_tallow_home"), std::filesystem::absolute("/second").string());
}

// The injected opener gets the logs folder under the home. On success the command returns JSON
// null; when the opener fails, its message comes back as the command's error.
TEST(Commands, OpenLogDirHandsTheFolderToTheOpenerAndPassesItsFailureOn) {
    test::TempDir dir;
    test::ScopedEnv env("BRINDLE_HOME", (dir / "home").string());
    std::vector<std::filesystem::path> opened;
    Fixture ok(RunMode::Install, [&](const std::filesystem::path& p) -> Result<void> {
        opened.push_back(p);
        return {};
    });
    EXPECT_EQ(*ok.sync("open_log_dir"), nullptr);
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{dir / "home" / "logs"});

    Fixture failing(RunMode::Install, [](const std::filesystem::path&) -> Result<void> { return fail("no file manager"); });
    auto r = failing.sync("open_log_dir");
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt::format("{:#}", r.error()), "no file manager");
}

#ifndef _WIN32
// With the system opener and no home folder on disk, the command must fail with a message and must
// not create the home or logs folder in order to open it.
TEST(Commands, OpenLogDirWithTheSystemOpenerOnAMissingFolderFailsAndCreatesNothing) {
    test::TempDir dir;
    test::ScopedEnv env("BRINDLE_HOME", (dir / "home").string());
    Fixture f(RunMode::Install);
    auto r = f.sync("open_log_dir");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "home"));
}

// The desktop's opener found on PATH, as xdg-open behaves: exit status 0 when the folder was
// handed to a file manager; 3 with a line on standard error when no tool for the job is found,
// 4 when the handler failed (xdg-open(1), EXIT CODES).
TEST(Commands, OpenLogDirJudgesTheOpenerByItsExitStatus) {
    test::TempDir dir;
    const auto bin = dir / "bin", logs = dir / "home" / "logs";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(logs);
    test::ScopedEnv env("BRINDLE_HOME", (dir / "home").string());
    // The bin folder comes first on PATH, so the fake opener written there is the one found.
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    struct Case {
        const char* script;
        std::optional<std::string> error;
    };
    // The first case writes its argument to a file named opened beside the script, so the test can
    // see which folder it got. With exit 3, the tool's standard-error line becomes the error. With
    // exit 4 and no output, the error names the status.
    const Case cases[] = {
        {"echo \"$1\" > \"$(dirname \"$0\")/opened\"; exit 0", std::nullopt},
        {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
         "xdg-open: no method available for opening '" + logs.string() + "'"},
        {"exit 4", "xdg-open exited with status 4"},
    };
    for (const auto& c : cases) {
        test::write_file(bin / "xdg-open", std::string("#!/bin/sh\n") + c.script + "\n");
        // The script is rewritten for every case and made executable for its owner, or it could
        // not be run.
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        auto r = Fixture(RunMode::Install).sync("open_log_dir");
        if (!c.error) {
            ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
            EXPECT_EQ(test::read_file(bin / "opened"), logs.string() + "\n");
        } else {
            ASSERT_FALSE(r) << c.script;
            EXPECT_EQ(fmt::format("{:#}", r.error()), *c.error);
        }
    }
}
#endif

// The bootstrap commands must have an async handler and the others a sync one. Only the presence
// of the expected handler is checked, not the absence of the other.
TEST(Commands, TheBootstrapCommandsAreInTheTable) {
    Fixture f(RunMode::Install);
    for (auto name : {"start_bootstrap", "cancel_bootstrap", "get_bootstrap_status"}) {
        auto* c = f.table.find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_TRUE(c->async) << name;
    }
    for (auto name : {"get_mode", "get_tallow_home", "get_log_path", "open_log_dir"}) {
        auto* c = f.table.find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_TRUE(c->sync) << name;
    }
}

} // namespace
} // namespace brindle::app
