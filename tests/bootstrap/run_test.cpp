#include "bootstrap/run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paths/locations.hpp"
#include "platform/process_query.hpp"
#include "powershell/support.hpp"
#include "support/co_run.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <sstream>
#include <thread>

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef _WIN32
// A dev-checkout script whose stages behave as the file "behaviour" in its folder says: one
// line per stage, "<name> <action>" with action ok | skip | die | fail | fail2 | hold (a
// descendant that holds the pipes for a minute) | big | huge (an ok frame of 200 KB or 5 MB).
constexpr const char* fixture = R"SH(#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = -Manifest ]; then
  echo "args: $*"
  # Takes the interpreter away, so that the stages cannot start.
  [ -n "$BRINDLE_TEST_REMOVE" ] && rm -f "$BRINDLE_TEST_REMOVE"
  printf '{"protocolVersion":3,"stages":['
  sep=
  while read -r name action; do
    printf '%s{"name":"%s","title":"T %s","category":"c","needs_user_input":false}' "$sep" "$name" "$name"
    sep=,
  done < "$dir/behaviour"
  echo ']}'
  exit 0
fi
stage=$2
echo "$stage $*" >> "$dir/calls"
action=$(grep "^$stage " "$dir/behaviour" | cut -d' ' -f2)
case "$action" in
  ok) echo "{\"stage\":\"$stage\",\"ok\":true}" ;;
  skip) echo "{\"stage\":\"$stage\",\"ok\":true,\"skipped\":true,\"reason\":\"nothing to do\"}" ;;
  die) kill -9 $$ ;;
  fail) echo "{\"stage\":\"$stage\",\"ok\":false,\"reason\":\"disk full\"}"; exit 1 ;;
  fail2) echo "{\"stage\":\"$stage\",\"ok\":false}"; exit 2 ;;
  hold) sleep 60 & echo "holding $$ $!"; wait ;;
  big|huge) n=200000; [ "$action" = huge ] && n=5000000
    printf '{"stage":"%s","ok":true,"data":"' "$stage"; head -c $n /dev/zero | tr '\0' x; echo '"}' ;;
esac
)SH";

class BootstrapRunTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path dev = dir / "dev";
    test::ScopedEnv env;
    test::RecordingApp app;

    void SetUp() override {
        env.set("BRINDLE_HOME", home.string()).set("BRINDLE_SETUP_DEV_REPO_ROOT", dev.string());
        test::write_file(dev / "scripts" / "install.sh", fixture);
    }
    BootstrapRunOptions options(ScriptKind kind = ScriptKind::Shell) {
        BootstrapRunOptions o;
        o.kind = kind;
        o.retry_pause = 20ms;
        o.read_head = [](const fs::path&) -> boost::asio::awaitable<std::optional<std::string>> { co_return "abc"; };
        return o;
    }
    Result<std::string> run(const std::string& behaviour, StartBootstrapArgs args = {},
                            std::shared_ptr<CancelChannel> cancel = nullptr, ScriptKind kind = ScriptKind::Shell) {
        test::write_file(dev / "scripts" / "behaviour", behaviour);
        return test::co_run(run_bootstrap(app, std::move(args), std::move(cancel), options(kind)));
    }
    // The process ids of a "holding" stage (its script and the descendant), once it has said so.
    std::optional<std::vector<std::uint32_t>> held() {
        for (const auto& e : events("log"))
            if (e["line"].get<std::string>().starts_with("holding ")) {
                std::istringstream in(e["line"].get<std::string>().substr(8));
                std::vector<std::uint32_t> pids;
                for (std::uint32_t pid; in >> pid;) pids.push_back(pid);
                return pids;
            }
        return std::nullopt;
    }
    static bool ends_soon(std::uint32_t pid) {
        for (int i = 0; i < 100 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(50ms);
        return !platform::process_is_running(pid);
    }
    std::vector<nlohmann::json> events(const char* type) {
        std::vector<nlohmann::json> out;
        for (const auto& p : app.payloads()) {
            auto j = nlohmann::json::parse(p);
            if (j["type"] == type) out.push_back(j);
        }
        return out;
    }
    std::vector<std::string> stage_states() {
        std::vector<std::string> out;
        for (const auto& e : events("stage")) out.push_back(e["name"].get<std::string>() + ":" + e["state"].get<std::string>());
        return out;
    }
};

TEST_F(BootstrapRunTest, FullRunWritesTheMarkerStagesTheUpdaterAndCompletes) {
    StartBootstrapArgs args;
    args.branch = "main";
    args.tallow_home = (dir / "root").string();
    auto r = run("a ok\nb skip\n", args);
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(*r, paths::agent_dir(dir / "root").string());
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:succeeded", "b:running", "b:skipped"}));
    auto logs = events("log");
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[0]["line"], "[bootstrap] dev mode \u2014 using local install.sh at " +
                                   (dev / "scripts" / "install.sh").string());
    EXPECT_EQ(logs[1]["line"], "[bootstrap] script " + (dev / "scripts" / "install.sh").string() + " via dev checkout");
    EXPECT_EQ(events("manifest")[0]["protocolVersion"], 3);
    auto complete = events("complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["installRoot"], *r);
    EXPECT_EQ(complete[0]["marker"]["pinnedBranch"], "main");
    EXPECT_EQ(complete[0]["marker"]["pinnedCommit"], "abc");
    EXPECT_TRUE(fs::exists(paths::completion_marker(dir / "root")));
    EXPECT_TRUE(fs::exists(paths::staged_installer(home))) << "the updater goes to the product home";
    EXPECT_EQ(events("stage")[3]["result"]["reason"], "nothing to do");
    std::string calls = test::read_file(dev / "scripts" / "calls");
    EXPECT_NE(calls.find("a -Stage a -NonInteractive -Json -Branch main -IncludeDesktop"), std::string::npos) << calls;
}

TEST_F(BootstrapRunTest, StageOutcomes) {
    struct Case {
        const char* name;
        std::string behaviour;
        bool include_desktop;
        std::vector<std::string> states;
        std::optional<std::string> failure;
        int retry_lines;
    };
    const Case cases[] = {
        {"host dies three times", "a die\n", true, {"a:running", "a:failed"},
         "install.ps1 -Stage a produced no JSON result frame (exit=Some(-1))", 2},
        {"failed frame with a reason", "a fail\nb ok\n", true, {"a:running", "a:failed"}, "disk full", 0},
        {"failed frame without a reason", "a fail2\n", true, {"a:running", "a:failed"}, "exit code Some(2)", 0},
        {"desktop skipped", "Desktop ok\ndesktop ok\nz ok\n", false,
         {"Desktop:skipped", "desktop:skipped", "z:running", "z:succeeded"}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear();
        StartBootstrapArgs args;
        args.include_desktop = c.include_desktop;
        auto r = run(c.behaviour, args);
        EXPECT_EQ(stage_states(), c.states);
        int retries = 0;
        for (const auto& l : events("log"))
            if (l["line"].get<std::string>().find("stage host exited unexpectedly before its JSON result; retrying (") !=
                std::string::npos) {
                EXPECT_EQ(l["stream"], "stderr");
                ++retries;
            }
        EXPECT_EQ(retries, c.retry_lines);
        if (!c.failure) {
            EXPECT_TRUE(r);
            for (const auto& s : events("stage"))
                if (s["state"] == "skipped" && s["name"] != "z") {
                    EXPECT_EQ(s["durationMs"], 0);
                    EXPECT_EQ(s["error"], "skipped by include_desktop=false");
                }
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), *c.failure);
        auto failed = events("failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0]["error"], *c.failure);
        EXPECT_EQ(failed[0]["stage"], "a");
        EXPECT_EQ(events("stage").back()["error"], *c.failure);
    }
}

TEST_F(BootstrapRunTest, ACancelWaitingBeforeTheFirstStageEndsTheRun) {
    boost::asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    ASSERT_TRUE(request_cancel(*cancel));
    auto r = run("a ok\n", {}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "bootstrap cancelled by user");
    EXPECT_TRUE(stage_states().empty());
    EXPECT_EQ(events("failed")[0]["stage"], "a");
}

TEST_F(BootstrapRunTest, CancelEndsTheStagesWholeTreeWithoutWaitingForTheDrain) {
    test::write_file(dev / "scripts" / "behaviour", "a hold\nb ok\n");
    boost::asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    std::optional<Result<std::string>> r;
    boost::asio::co_spawn(io, run_bootstrap(app, {}, cancel, options()),
                          [&](std::exception_ptr, Result<std::string> v) { r = std::move(v); });
    ASSERT_TRUE(test::run_until(io, [&] { return held().has_value(); }));
    request_cancel(*cancel);
    ASSERT_TRUE(test::run_until(io, [&] { return r.has_value(); }));
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message(), "cancelled by user");
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:failed"}));
    // The pipes closed on their own: no give-up notice.
    for (const auto& e : events("log")) EXPECT_EQ(e["line"].get<std::string>().find("(#90455)"), std::string::npos);
    auto pids = held();
    ASSERT_EQ(pids->size(), 2u);
    for (auto pid : *pids) EXPECT_TRUE(ends_soon(pid)) << pid;
}

TEST_F(BootstrapRunTest, DroppedRunIsFreedAndEndsTheStagesTree) {
    test::write_file(dev / "scripts" / "behaviour", "a hold\n");
    auto sentinel = std::make_shared<int>();
    std::weak_ptr<int> alive = sentinel;
    {
        boost::asio::io_context io;
        auto o = options();
        o.read_head = [sentinel](const fs::path&) -> boost::asio::awaitable<std::optional<std::string>> {
            co_return "abc";
        };
        sentinel.reset();
        boost::asio::co_spawn(io, run_bootstrap(app, {}, make_cancel_channel(io.get_executor()), std::move(o)),
                              boost::asio::detached);
        ASSERT_TRUE(test::run_until(io, [&] { return held().has_value(); }));
        EXPECT_FALSE(alive.expired());
    }
    EXPECT_TRUE(alive.expired()) << "the run's frames outlived the runtime";
    auto pids = held();
    ASSERT_EQ(pids->size(), 2u);
    for (auto pid : *pids) EXPECT_TRUE(ends_soon(pid)) << pid;
}

TEST_F(BootstrapRunTest, LongLinesAreShownCutWhileAFrameOfThemStillCounts) {
    auto r = run("a big\n");
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:succeeded"}));
    EXPECT_EQ(events("stage")[1]["result"]["data"].get<std::string>().size(), 200000u);
    const std::string frame_start = R"({"stage":"a","ok":true,"data":")";
    std::optional<std::string> shown;
    for (const auto& e : events("log"))
        if (e["line"].get<std::string>().starts_with(frame_start)) shown = e["line"];
    ASSERT_TRUE(shown);
    const std::size_t whole = frame_start.size() + 200000 + 2;
    EXPECT_EQ(*shown, frame_start + std::string(65536 - frame_start.size(), 'x') +
                          fmt::format("… ({} bytes cut)", whole - 65536));

    // Past what the search keeps of a line, a frame is no longer looked for.
    app.clear();
    r = run("a huge\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("-Stage a produced no JSON result frame (exit=Some(0))"), std::string::npos);
}

TEST_F(BootstrapRunTest, AnInterpreterThatCannotStartEndsTheRunWithAFailedEvent) {
    // The PowerShell kind through the fake interpreter, which hands the script to sh.
    const fs::path interpreter = test::system_powershell(dir / "Windows");
    test::write_file(dev / "scripts" / "install.ps1", fixture);
    // The script needs the usual tools; no PowerShell is on this PATH.
    env.set("windir", std::nullopt).set("PATH", "/usr/bin:/bin").set("SystemRoot", (dir / "Windows").string());
    const std::string script = (dev / "scripts" / "install.ps1").string();
    const std::string cannot_start =
        "install script invocation failed: spawning " + script + " via powershell.exe: No such file or directory";
    struct Case {
        const char* what;
        bool interpreter_there;
        bool removed_by_manifest_run;
        std::vector<std::string> stages;
    };
    const Case cases[] = {
        {"no interpreter for the manifest run", false, false, {}},
        {"interpreter gone before the first stage", true, true, {"a:running"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        fs::remove(interpreter);
        if (c.interpreter_there) {
            fs::create_directories(interpreter.parent_path());
            fs::copy_file(BRINDLE_HELPER_FAKE_POWERSHELL, interpreter);
        }
        test::ScopedEnv remove("BRINDLE_TEST_REMOVE",
                               c.removed_by_manifest_run ? std::optional(interpreter.string()) : std::nullopt);
        auto r = run("a ok\n", {}, nullptr, ScriptKind::PowerShell);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), cannot_start);
        EXPECT_EQ(stage_states(), c.stages);
        ASSERT_EQ(events("failed").size(), 1u);
        EXPECT_EQ(events("failed")[0], nlohmann::json({{"type", "failed"}, {"error", cannot_start}}));
    }
}

TEST_F(BootstrapRunTest, ResolutionFailureIsReported) {
    env.set("BRINDLE_SETUP_DEV_REPO_ROOT", std::nullopt);
    StartBootstrapArgs args;
    args.commit = "G123456";
    args.branch = "  ";
    auto r = run("a ok\n", args);
    ASSERT_FALSE(r);
    const std::string text = "resolve install script failed: install script pin commit `G123456` is not a valid git SHA";
    EXPECT_EQ(r.error().message(), text);
    ASSERT_EQ(events("failed").size(), 1u);
    EXPECT_EQ(events("failed")[0], nlohmann::json({{"type", "failed"}, {"error", text}}));
}
#endif

} // namespace
} // namespace brindle
