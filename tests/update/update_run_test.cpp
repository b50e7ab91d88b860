#include "update/update_run.hpp"

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "update/claim.hpp"
#include "paths/locations.hpp"
#include "platform/path_list.hpp"
#include "platform/process.hpp"
#include "platform/process_query.hpp"
#include "support/captured_run.hpp"
#include "support/co_run.hpp"
#include "support/helper_processes.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brindle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::optional<std::string>>;

TEST(UpdateBranch, FromTheCommandLine) {
    struct Case {
        Args args;
        std::optional<std::string> branch; // nothing: refused
    };
    const Case cases[] = {
        {{}, "brindleagent"},
        {{"--update", "--branch", "dev"}, "dev"},
        {{"--branch=  padded  ", "--branch", "later"}, "padded"},
        {{"--update", "--branch"}, "brindleagent"},
        {{"--branch=", "x"}, "brindleagent"},
        {{"--branch", "  "}, "brindleagent"},
        {{"--Branch", "x"}, "brindleagent"},
        {{"--branch", "feature/x-1"}, "feature/x-1"},
        {{"--branch=--upload-pack=x"}, std::nullopt},
        {{"--update", "--branch", "--unattended"}, std::nullopt},
        {{"--branch", "a b"}, std::nullopt},
        {{"--branch", "a..b"}, std::nullopt},
        {{"--branch", "x@{1}"}, std::nullopt},
        {{"--branch", "x.lock"}, std::nullopt},
        {{"--branch", "x/"}, std::nullopt},
        {{"--branch", "x\x1b[2J"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto b = branch_from_args(c.args);
        EXPECT_EQ(b ? std::optional(*b) : std::nullopt, c.branch) << (c.args.empty() ? "" : *c.args.back());
    }
    EXPECT_EQ(branch_from_args({"--branch=--upload-pack=x"}).error().message(),
              "invalid --branch \"--upload-pack=x\": not a valid branch name, since it begins with \"-\"");
}

// Another process for the claim marker to name: started at once, ended (and reaped) at the end.
class OtherProcess {
public:
    explicit OtherProcess(std::vector<std::string> args = {"sleep=60000"}) {
        platform::SpawnOptions o;
        o.program = BRINDLE_HELPER_CHILD;
        o.args = std::move(args);
        auto c = platform::ChildProcess::spawn(io_.get_executor(), o);
        if (!c) throw std::runtime_error(c.error().chain());
        child_.emplace(std::move(*c));
    }
    ~OtherProcess() {
        (void)child_->kill();
        wait();
    }
    std::uint32_t pid() const { return child_->pid(); }
    void wait() {
        if (child_->exit_code()) return;
        child_->async_wait_exit([](boost::system::error_code, std::int32_t) {});
        io_.run();
        io_.restart();
    }

private:
    boost::asio::io_context io_;
    std::optional<platform::ChildProcess> child_;
};

// Notes with each event whether the update claim marker existed when it was sent.
class ClaimWatchingApp : public test::RecordingApp {
public:
    explicit ClaimWatchingApp(fs::path marker) : marker_(std::move(marker)) {}
    Result<void> emit(std::string_view channel, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        auto sent = RecordingApp::emit(channel, std::move(payload_json));
        if (sent) claimed_.push_back(fs::exists(marker_));
        return sent;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        RecordingApp::clear();
        claimed_.clear();
    }
    // One entry for each of payloads().
    std::vector<bool> claimed() const {
        std::lock_guard lock(mutex_);
        return claimed_;
    }

private:
    fs::path marker_;
    mutable std::mutex mutex_;
    std::vector<bool> claimed_;
};

class UpdateRun : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path root = paths::agent_dir(home);
    test::ScopedEnv env{"BRINDLE_HOME", home.string()};
    ClaimWatchingApp app{paths::update_claim_marker(home)};
    int watchdogs = 0;

    // The stand-in CLI records its calls and exits as its plan files say (tests/helpers/product_cli.cpp).
    void SetUp() override { install_cli(paths::product_cli(root)); }
    void install_cli(const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::copy_file(BRINDLE_HELPER_PRODUCT_CLI, at, fs::copy_options::overwrite_existing);
    }
    void plan(const char* kind, const std::string& codes) { test::write_file(home / (std::string("plan-") + kind), codes); }

    std::expected<void, std::string> run(std::vector<std::optional<std::string>> args = {}) {
        UpdateOptions o;
        o.args = std::move(args);
        o.drain_limit = 1s;
        o.handoff = {50ms, 10ms, 10ms};
        o.relaunch_exit_delay = 1ms;
        o.start_exit_watchdog = [this] { ++watchdogs; };
        auto r = test::co_run(run_update(app, std::move(o)));
        if (!r) return std::unexpected(fmt::format("{:#}", r.error()));
        return {};
    }
    UpdateOptions held_update_options() {
        UpdateOptions o;
        o.handoff = {50ms, 10ms, 10ms};
        o.start_exit_watchdog = [] {};
        return o;
    }
    // Starts an update whose CLI holds in its update step ("hold-update" in the home) and runs
    // it until the CLI says so; returns the pids it names (its own and a descendant's), none
    // when it never did.
    std::vector<std::uint32_t> start_held_update(boost::asio::io_context& io) {
        start_update(app, io.get_executor(), held_update_options());
        std::vector<std::uint32_t> held;
        test::run_until(io, [&] {
            for (const auto& e : events())
                if (e["type"] == "log" && e["line"].get<std::string>().starts_with("holding ")) {
                    std::istringstream in(e["line"].get<std::string>().substr(8));
                    held.clear();
                    for (std::uint32_t pid; in >> pid;) held.push_back(pid);
                    return true;
                }
            return false;
        });
        return held;
    }
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(home / "calls"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::vector<nlohmann::json> events() {
        std::vector<nlohmann::json> out;
        for (const auto& p : app.payloads()) out.push_back(nlohmann::json::parse(p));
        return out;
    }
    // Events in a compact form: "type:name:state" for stages, "log:stage:line" for lines; with
    // `claimed`, only those sent while the claim marker existed (true) or did not (false).
    std::vector<std::string> outline(std::optional<bool> claimed = std::nullopt) {
        std::vector<std::string> out;
        const auto ev = events();
        const auto marks = app.claimed();
        for (std::size_t i = 0; i < ev.size(); ++i) {
            if (claimed && marks[i] != *claimed) continue;
            const auto& e = ev[i];
            std::string t = e["type"];
            if (t == "stage")
                out.push_back("stage:" + e["name"].get<std::string>() + ":" + e["state"].get<std::string>());
            else if (t == "log" && e["line"].get<std::string>().starts_with("err of "))
                continue; // stderr lines are checked on their own: their order against stdout is not kept
            else if (t == "log")
                out.push_back("log:" + e.value("stage", std::string("-")) + ":" + e["line"].get<std::string>());
            else if (t == "failed")
                out.push_back("failed:" + e.value("stage", std::string("-")) + ":" + e["error"].get<std::string>());
            else
                out.push_back(t);
        }
        return out;
    }
    std::string update_call(const std::string& branch = "brindleagent") {
        return fmt::format("update --yes --gateway --force --branch {}|{}|{}|1", branch, root.string(),
                           platform::current_pid());
    }
};

TEST_F(UpdateRun, SuccessRunsUpdateThenRebuildReportsAndExits) {
    auto r = run({"--update", "--branch=next"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(calls(), (std::vector<std::string>{update_call("next"), "  marker present",
                                                 fmt::format("desktop --build-only|{}|{}|1", root.string(),
                                                             platform::current_pid()),
                                                 "  marker present"}));
    auto release = paths::desktop_release_dir(root).string();
    EXPECT_EQ(outline(),
              (std::vector<std::string>{
                  "manifest", "stage:handoff:running", "log:handoff:[handoff] waiting for Brindle Agent to exit\u2026",
                  "stage:handoff:succeeded", "log:update:[update] updating against branch next", "stage:update:running",
                  "log:update:out of update", "stage:update:succeeded", "stage:rebuild:running",
                  "log:rebuild:out of desktop", "stage:rebuild:succeeded", "complete",
                  "log:-:[update] could not auto-launch desktop: Couldn't find a built Brindle Agent desktop at " +
                      release +
                      ". The desktop build step may have been skipped or failed. Run `brindle-agent desktop` from a "
                      "terminal to build and launch it.. Launch Brindle Agent manually."}));
    auto ev = events();
    int stderr_lines = 0;
    for (const auto& e : ev)
        if (e["type"] == "log" && e["line"].get<std::string>().starts_with("err of ")) {
            EXPECT_EQ(e["stream"], "stderr");
            ++stderr_lines;
        }
    EXPECT_EQ(stderr_lines, 2);
    EXPECT_EQ(ev[0].dump(), R"({"protocolVersion":null,"stages":[{"category":"update","name":"handoff","needs_user_input":false,"title":"Preparing to update"},{"category":"update","name":"update","needs_user_input":false,"title":"Downloading the latest version"},{"category":"update","name":"rebuild","needs_user_input":false,"title":"Rebuilding the desktop app"}],"type":"manifest"})");
    auto complete = std::find_if(ev.begin(), ev.end(), [](auto& e) { return e["type"] == "complete"; });
    ASSERT_NE(complete, ev.end());
    EXPECT_EQ((*complete)["marker"], nullptr);
    EXPECT_EQ((*complete)["installRoot"], root.string());
    EXPECT_TRUE(ev[3].contains("durationMs"));
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(watchdogs, 1);
    EXPECT_FALSE(fs::exists(paths::update_claim_marker(home)));
}

// A relative BRINDLE_HOME is the program's, not the CLI's, which runs in the install root.
// A branch that is no valid branch name never reaches the CLI: the run says so before it claims
// or runs anything.
TEST_F(UpdateRun, InvalidBranchIsSaidBeforeAnythingRuns) {
    const std::string text =
        "invalid --branch \"--upload-pack=x\": not a valid branch name, since it begins with \"-\"";
    for (const Args& args : {Args{"--update", "--branch=--upload-pack=x"}, Args{"--branch", "--upload-pack=x"}}) {
        app.clear();
        auto r = run(args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
        EXPECT_EQ(outline(), (std::vector<std::string>{"failed:-:" + text, "failed:-:" + text}));
        EXPECT_FALSE(fs::exists(home / "calls")) << "the CLI never ran";
        EXPECT_FALSE(fs::exists(paths::update_claim_marker(home))) << "nothing claimed";
        const auto claimed = app.claimed();
        EXPECT_TRUE(std::none_of(claimed.begin(), claimed.end(), [](bool c) { return c; }));
    }
}

TEST_F(UpdateRun, RelativeHomeReachesTheCliAbsolute) {
    struct RestoreCwd {
        fs::path old = fs::current_path();
        ~RestoreCwd() { fs::current_path(old); }
    } restore;
    fs::current_path(dir.path());
    env.set("BRINDLE_HOME", "home");
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(calls().size(), 4u) << "the CLI wrote its calls into the home";
    EXPECT_FALSE(fs::exists(paths::update_claim_marker(home)));
}

TEST_F(UpdateRun, RetriesAndVerdicts) {
    struct Case {
        const char* name;
        std::string update_plan, desktop_plan;
        int update_calls;
        std::optional<std::string> failure; // nullopt: success
    };
    const std::string still_running =
        "Brindle Agent is still running. Close all Brindle Agent windows and try the update again.";
    const Case cases[] = {
        {"1 then 0: one retry", "1\n0\n", "", 2, std::nullopt},
        {"2 over own marker: one retry", "2\n0\n", "", 2, std::nullopt},
        {"1, then 2 over own marker, then 0", "1\n2\n0\n", "", 3, std::nullopt},
        {"2 with another process in the marker", "2other\n", "", 1, still_running},
        {"3 twice", "3\n3\n", "", 2,
         fmt::format("brindle-agent update failed (exit Some(3)). See {} for details.",
                     paths::update_log(home).string())},
        {"rebuild fails twice", "", "1\n1\n", 1,
         "Rebuilding the desktop app failed (exit Some(1)). The update was applied but the app could not be rebuilt; "
         "run `brindle-agent desktop` from a terminal to see the error."},
        {"rebuild fails once", "", "1\n0\n", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear();
        fs::remove(home / "calls");
        fs::remove(paths::update_claim_marker(home));
        plan("update", c.update_plan);
        plan("desktop", c.desktop_plan);
        auto r = run();
        auto cs = calls();
        EXPECT_EQ(std::count_if(cs.begin(), cs.end(), [](auto& l) { return l.starts_with("update "); }),
                  c.update_calls);
        if (!c.failure) {
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), *c.failure);
        auto o = outline();
        std::string stage = c.update_plan.empty() ? "rebuild" : "update";
        ASSERT_GE(o.size(), 3u);
        EXPECT_EQ(o[o.size() - 3], "stage:" + stage + ":failed");
        EXPECT_EQ(o[o.size() - 2], "failed:" + stage + ":" + *c.failure);
        EXPECT_EQ(o[o.size() - 1], "failed:-:" + *c.failure);
        EXPECT_FALSE(app.exit_code());
    }
}

TEST_F(UpdateRun, RetryOverOwnMarkerRunsWithoutTheMarker) {
    plan("update", "2\n0\n");
    ASSERT_TRUE(run());
    auto cs = calls();
    ASSERT_GE(cs.size(), 3u);
    EXPECT_EQ(cs[1], "  marker present");
    EXPECT_EQ(cs[2], update_call()) << "the retry call is not followed by a marker line";
    EXPECT_NE(cs[3], "  marker present");
}

// The claim is let go once: one that another updater takes after the retry over this updater's
// own marker is not removed at the end.
TEST_F(UpdateRun, RetryOverOwnMarkerLetsGoOfTheClaimOnce) {
    plan("update", "2\n2other\n");
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Brindle Agent is still running. Close all Brindle Agent windows and try the update again.");
    ASSERT_TRUE(fs::exists(paths::update_claim_marker(home))) << "released a second time";
    EXPECT_TRUE(test::read_file(paths::update_claim_marker(home)).starts_with("1\n"));
}

// The claim covers the run's work on the install and no more: it goes after the complete event
// (before the relaunch), after a failed stage's events (before the run's own failed event), and
// for the retry over this updater's own marker.
TEST_F(UpdateRun, ClaimHeldUntilTheRunLetsGo) {
    struct Case {
        const char* name;
        std::string update_plan;
        std::string last_claimed; // the last event sent under the claim
    };
    const Case cases[] = {
        {"success", "", "complete"},
        {"update fails", "3\n3\n",
         fmt::format("failed:update:brindle-agent update failed (exit Some(3)). See {} for details.",
                     paths::update_log(home).string())},
        {"2 over own marker", "2\n0\n",
         "log:update:[update] child refused over this updater's own marker (stale checkout without handoff "
         "recognition); clearing the claim and retrying once\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear();
        plan("update", c.update_plan);
        (void)run();
        auto claimed = outline(true);
        const auto after = outline(false);
        ASSERT_FALSE(claimed.empty());
        EXPECT_FALSE(after.empty());
        EXPECT_EQ(claimed.back(), c.last_claimed);
        claimed.insert(claimed.end(), after.begin(), after.end());
        EXPECT_EQ(claimed, outline()) << "an event under the claim after one without it";
    }
}

TEST_F(UpdateRun, CliFromPathWhenThePreferredOneIsMissing) {
    fs::remove(paths::product_cli(root));
    fs::create_directories(root);
    auto bin = dir / "bin";
    install_cli(bin / paths::product_cli(root).filename());
    test::ScopedEnv path("PATH", (dir / "empty").string() + platform::path_list_separator() + bin.string());
    ASSERT_TRUE(run());
    EXPECT_EQ(calls().front(), update_call());
}

// A CLI found through a relative PATH entry here would be another file, or none, in the install
// root where it runs: such entries are passed over.
TEST_F(UpdateRun, CliIsNotTakenFromARelativePathEntry) {
    fs::remove(paths::product_cli(root));
    fs::create_directories(root);
    const fs::path name = paths::product_cli(root).filename();
    install_cli(dir / "bin" / name);
    test::write_file(dir / "rel" / name, "not the CLI");
    struct RestoreCwd {
        fs::path old = fs::current_path();
        ~RestoreCwd() { fs::current_path(old); }
    } restore;
    fs::current_path(dir.path());
    const char sep = platform::path_list_separator();
    test::ScopedEnv path("PATH", std::string("rel") + sep + sep + (dir / "bin").string());
    auto cli = update::find_cli(root);
    ASSERT_TRUE(cli);
    EXPECT_EQ(*cli, dir / "bin" / name);
    ASSERT_TRUE(run());
    EXPECT_EQ(calls().front(), update_call());
}

TEST_F(UpdateRun, MissingCliFailsTwiceWithoutAManifest) {
    fs::remove(paths::product_cli(root));
    test::ScopedEnv path("PATH", (dir / "empty").string());
    auto r = run();
    std::string text = "Could not find the brindle-agent CLI under " + root.string() +
                       ". Is Brindle Agent installed? Re-run the installer to repair the install.";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    EXPECT_EQ(outline(), (std::vector<std::string>{"failed:-:" + text, "failed:-:" + text}));
    EXPECT_FALSE(fs::exists(paths::update_claim_marker(home))) << "released";
}

// The claim as the run meets it: a live updater of another process stops the run with the
// claim's age in the message; a stale claim, or one whose process is gone, is taken over.
TEST_F(UpdateRun, ClaimsOfOtherProcesses) {
    OtherProcess live;
    OtherProcess dead({"exit=0"});
    dead.wait();
    const auto now = unix_seconds_now();
    auto conflict = [&](const char* age) {
        return fmt::format("Another Brindle update is already running (PID {}, started {} ago). Wait for it to "
                           "finish, or close the window or dashboard tab that started it, then try again.",
                           live.pid(), age);
    };
    struct Case {
        const char* what;
        std::uint32_t pid;
        std::uint64_t age;
        // The age as the message shows it, or a second later (the run reads the clock again);
        // none when the claim is taken over.
        std::vector<const char*> shown;
    };
    const Case cases[] = {
        {"live, 20 s old", live.pid(), 20, {"20s", "21s"}},
        // The other process started just now: a claim much older than it names a reused PID.
        {"older than its process: reused PID", live.pid(), 100, {}},
        {"live, 1201 s old: stale", live.pid(), 1201, {}},
        {"process gone", dead.pid(), 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        fs::remove(home / "calls");
        const std::string marker = fmt::format("{}\n{}", c.pid, now - c.age);
        test::write_file(paths::update_claim_marker(home), marker);
        auto r = run();
        if (c.shown.empty()) {
            EXPECT_TRUE(r) << r.error();
            EXPECT_EQ(calls().front(), update_call());
            EXPECT_FALSE(fs::exists(paths::update_claim_marker(home))) << "taken over, then released";
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error() == conflict(c.shown[0]) || r.error() == conflict(c.shown[1])) << r.error();
        EXPECT_EQ(outline(), (std::vector<std::string>{"failed:-:" + r.error(), "failed:-:" + r.error()}));
        EXPECT_EQ(test::read_file(paths::update_claim_marker(home)), marker) << "someone else's claim stays";
        EXPECT_FALSE(fs::exists(home / "calls"));
    }
}

TEST_F(UpdateRun, RelaunchesTheDesktopBuildThenExits) {
    auto exe = paths::desktop_executables(root)[0];
    fs::create_directories(exe.parent_path());
    fs::copy_file(BRINDLE_HELPER_DESKTOP_APP, exe);
    ASSERT_TRUE(run());
    EXPECT_EQ(test::read_text_when_written(exe.parent_path() / "launched"), exe.parent_path().string() + "\n");
    auto o = outline();
    EXPECT_EQ(o.back(), "complete") << "no relaunch failure line";
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(watchdogs, 1);
}

TEST_F(UpdateRun, ChildEnvironmentPutsProductFoldersFirstOnPath) {
    const std::string sep(1, platform::path_list_separator());
    const std::string inherited = (dir / "a").string() + sep + (dir / "b").string();
    test::ScopedEnv path("PATH", inherited);
    auto env = child_environment(home, root, 77);
    std::map<std::string, std::string> m(env.begin(), env.end());
    EXPECT_EQ(m["BRINDLE_HOME"], home.string());
    EXPECT_EQ(m["TALLOW_HOME"], home.string());
    EXPECT_EQ(m["PYTHONUNBUFFERED"], "1");
    EXPECT_EQ(m["TALLOW_UPDATE_HANDOFF_PID"], "77");
    const std::string ours = (home / "node" / "bin").string() + sep + paths::product_cli_dir(root).string();
    EXPECT_EQ(m["PATH"], ours + sep + inherited);
    test::ScopedEnv unset("PATH", std::nullopt);
    env = child_environment(home, root, 77);
    EXPECT_EQ(env.back().second, ours);
}

// A window closed mid-update drops the run with the runtime: its guards still run, so the
// claim is released and the task counts as ended, and the child's tree goes with it.
TEST_F(UpdateRun, DroppedRunReleasesTheClaimAndEndsTheChildTree) {
    test::LogCapture log;
    test::write_file(home / "hold-update", "");
    std::vector<std::uint32_t> held;
    {
        boost::asio::io_context io;
        held = start_held_update(io);
        ASSERT_FALSE(held.empty());
        EXPECT_TRUE(fs::exists(paths::update_claim_marker(home)));
        EXPECT_TRUE(update_running());
    }
    EXPECT_FALSE(fs::exists(paths::update_claim_marker(home)));
    EXPECT_FALSE(update_running());
    const auto text = log.text();
    EXPECT_EQ(test::last_line(text).find("window closed mid-run; run stopped stage=\"update\" claim_released=true"), 0u)
        << text;
    ASSERT_EQ(held.size(), 2u);
    for (auto pid : held) {
        for (int i = 0; i < 100 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(platform::process_is_running(pid)) << pid;
    }
}

TEST_F(UpdateRun, SecondStartOnlyResendsTheManifest) {
    boost::asio::io_context io;
    UpdateOptions o;
    o.handoff = {50ms, 10ms, 10ms};
    o.relaunch_exit_delay = 1ms;
    o.start_exit_watchdog = [] {};
    start_update(app, io.get_executor(), o);
    EXPECT_TRUE(update_running());
    start_update(app, io.get_executor(), o);
    ASSERT_EQ(app.payloads().size(), 1u);
    EXPECT_TRUE(app.payloads()[0].starts_with(R"({"type":"manifest")"));
    io.run();
    EXPECT_FALSE(update_running());
    EXPECT_EQ(app.exit_code(), 0);
}

// A page loaded again while the update works asks again: it gets the manifest and then where each
// stage stands, not a stage list that looks as if nothing had happened.
TEST_F(UpdateRun, SecondStartWhileRunningReplaysTheStagesSoFar) {
    test::write_file(home / "hold-update", "");
    boost::asio::io_context io;
    ASSERT_FALSE(start_held_update(io).empty());
    app.clear();
    start_update(app, io.get_executor(), held_update_options());
    EXPECT_EQ(outline(), (std::vector<std::string>{"manifest", "stage:handoff:succeeded", "stage:update:running"}));
    auto e = events();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_TRUE(e[1].contains("durationMs")) << e[1];
    EXPECT_FALSE(e[2].contains("durationMs")) << e[2];
}


// An update that runs past the claim's maximum age keeps its claim fresh: a second updater
// started then is refused (exit 3) and ends nothing of the first's run, whose marker stays until
// the first lets go of it at its end.
TEST_F(UpdateRun, LongUpdateKeepsItsClaimFromASecondUpdater) {
    test::write_file(home / "gate-update", "");
    const fs::path marker = paths::update_claim_marker(home);
    // The first updater's claim clock starts a maximum age and a second behind, as if it had
    // claimed that long ago, then keeps the true time: only a refresh makes its marker current.
    std::atomic<std::uint64_t> behind{max_claim_age_s + 1};
    UpdateOptions o = held_update_options();
    o.claim_refresh = 50ms;
    o.claim_clock = [&] { return unix_seconds_now() - behind.load(); };
    boost::asio::io_context io;
    start_update(app, io.get_executor(), o);
    std::uint32_t cli = 0;
    ASSERT_TRUE(test::run_until(io, [&] {
        for (const auto& e : events())
            if (e["type"] == "log" && e["line"].get<std::string>().starts_with("at the gate "))
                cli = static_cast<std::uint32_t>(std::stoul(e["line"].get<std::string>().substr(12)));
        return cli != 0;
    }));
    const auto own = platform::current_pid();
    behind = 0;
    const auto since = unix_seconds_now();
    EXPECT_TRUE(test::run_until(io, [&] {
        auto m = read_marker(marker);
        return m && m->pid == own && m->claimed_at >= since;
    }, 5s)) << "not refreshed: " << test::read_file(marker);

    // The second updater is the real program; the first one's run goes on meanwhile.
    test::CapturedRun second;
    std::atomic<bool> second_done{false};
    std::thread other([&] {
        second = test::run_captured(BRINDLE_SETUP_EXE, {"--update", "--unattended", "--no-launch"},
                                    {{"BRINDLE_HOME", path_to_utf8(home)}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        second_done = true;
    });
    test::run_until(io, [&] { return second_done.load(); }, 90s);
    other.join();
    EXPECT_EQ(second.code, 3) << second.out << second.err;
    EXPECT_NE(second.out.find(fmt::format("Another Brindle update is already running (PID {}, started ", own)),
              std::string::npos)
        << second.out;
    EXPECT_TRUE(platform::process_is_running(cli)) << "the first's CLI was ended";
    EXPECT_EQ(read_marker(marker).value_or(MarkerContent{}).pid, own) << "the first's marker is gone";

    fs::remove(home / "gate-update");
    ASSERT_TRUE(test::run_until(io, [&] { return !update_running(); }, 30s));
    const auto o_events = outline();
    EXPECT_NE(std::find(o_events.begin(), o_events.end(), "complete"), o_events.end());
    EXPECT_FALSE(fs::exists(marker)) << "released at the end";
    int updates = 0;
    for (const auto& c : calls()) updates += c.starts_with("update ");
    EXPECT_EQ(updates, 1) << "the second updater ran the update too";
}

} // namespace
} // namespace brindle::update
