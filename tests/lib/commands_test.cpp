#include "lib/commands.hpp"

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
    explicit Fixture(RunMode mode, std::function<Result<void>(const std::filesystem::path&)> opener = {}) {
        CommandDeps deps;
        deps.state = std::make_shared<AppState>(runtime.executor(), mode);
        deps.app = &app;
        deps.open_folder = std::move(opener);
        table = make_command_table(std::move(deps));
    }
    Result<shell::Json> sync(std::string_view name) { return table.find(name)->sync(shell::Json::object()); }

    shell::Runtime runtime;
    test::RecordingApp app;
    shell::CommandTable table;
};

TEST(Commands, ModeHomeAndLogPathInBothModes) {
    test::TempDir dir;
    test::ScopedEnv env("BRINDLE_HOME", (dir / "home").string());
    for (auto mode : {RunMode::Install, RunMode::Update}) {
        Fixture f(mode);
        EXPECT_EQ(*f.sync("get_mode"), mode == RunMode::Install ? "install" : "update");
        EXPECT_EQ(*f.sync("get_tallow_home"), (dir / "home").string());
        // The same path whether or not the folder exists.
        EXPECT_EQ(*f.sync("get_log_path"), (dir / "home" / "logs" / "bootstrap-installer.log").string());
    }
    std::filesystem::create_directories(dir / "home" / "logs");
    EXPECT_EQ(*Fixture(RunMode::Install).sync("get_log_path"),
              (dir / "home" / "logs" / "bootstrap-installer.log").string());
}

TEST(Commands, HomeIsResolvedAtEveryCall) {
    Fixture f(RunMode::Install);
    test::ScopedEnv a("BRINDLE_HOME", "/first");
    EXPECT_EQ(*f.sync("get_tallow_home"), "/first");
    test::ScopedEnv b("BRINDLE_HOME", "/second");
    EXPECT_EQ(*f.sync("get_tallow_home"), "/second");
}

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
TEST(Commands, OpenLogDirWithTheSystemOpenerOnAMissingFolderFailsAndCreatesNothing) {
    test::TempDir dir;
    test::ScopedEnv env("BRINDLE_HOME", (dir / "home").string());
    Fixture f(RunMode::Install);
    auto r = f.sync("open_log_dir");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "home"));
}
#endif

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
