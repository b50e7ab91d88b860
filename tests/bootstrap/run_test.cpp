/*
 * Runs run_bootstrap end to end against a fixture install script copied into a temporary dev
 * checkout, with a fake PowerShell placed where the interpreter is looked for first. The script
 * acts out a behaviour file of stage names and actions and records each stage call, with its home,
 * in a calls file. BootstrapRunTest sets the environment and writes that behaviour before each
 * run. It decodes the recording app's payloads into events and the calls file into argument lines.
 * The tests cover a full run's events, how a stage's own result frame is found, retries of a dying
 * host, cancels before, during and between attempts, and teardown of a dropped run. They also
 * cover the failure text of each step and the checking of commit and branch pins.
 */
#include "bootstrap/run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paths/locations.hpp"
#include "platform/process_query.hpp"
#include "powershell/support.hpp"
#include "support/co_run.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

namespace brindle::bootstrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The install script of these tests: a dev checkout of the fixture "stages".
const fs::path fixture = test::stages_fixture();

// The failure texts name this system's script file.
const std::string script_name(install_script::script_file_name(install_script::native_script_kind));

class BootstrapRunTest : public ::testing::Test {
protected:
    // Declared first, so it is built before and destroyed after the paths and environment that lie
    // inside it.
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path dev = dir / "dev";
    fs::path script =
        dev / "scripts" / std::string(install_script::script_file_name(install_script::native_script_kind));
    // Where PowerShell is looked for first; the fake one is put there (used by the Windows runs).
    fs::path interpreter = test::system_powershell(dir / "Windows");
    test::ScopedEnv env;
    // Keeps every payload the run emits; events() parses them.
    test::RecordingApp app;

    // BRINDLE_HOME is the product home, the dev checkout root selects the local script, and
    // SystemRoot points the interpreter lookup into the temp folder where the fake is copied.
    void SetUp() override {
        env.set("BRINDLE_HOME", home.string())
            .set("BRINDLE_SETUP_DEV_REPO_ROOT", dev.string())
            .set("SystemRoot", (dir / "Windows").string());
        fs::create_directories(script.parent_path());
        fs::copy_file(fixture, script);
        fs::create_directories(interpreter.parent_path());
        fs::copy_file(BRINDLE_HELPER_FAKE_POWERSHELL, interpreter);
    }
    // A 20 ms retry pause keeps the retry cases quick, and the head reader always answers "abc",
    // so a marker records that commit unless a pin is given and git is never run.
    BootstrapRunOptions options(install_script::ScriptKind kind = install_script::native_script_kind) {
        BootstrapRunOptions o;
        o.kind = kind;
        o.retry_pause = 20ms;
        o.read_head = [](const fs::path&) -> boost::asio::awaitable<std::optional<std::string>> { co_return "abc"; };
        return o;
    }
    // co_run blocks until the run ends, so events() and calls() see everything the run produced
    // once this returns.
    Result<std::string> run(const std::string& behaviour, StartBootstrapArgs args = {},
                            std::shared_ptr<CancelChannel> cancel = nullptr,
                            install_script::ScriptKind kind = install_script::native_script_kind) {
        test::write_file(script.parent_path() / "behaviour", behaviour);
        return test::co_run(run_bootstrap(app, std::move(args), std::move(cancel), options(kind)));
    }
    // Runs with a cancel request sent as soon as `when` holds (looked at every 10 ms).
    Result<std::string> run_cancelled(const std::string& behaviour, std::function<bool()> when,
                                      BootstrapRunOptions o) {
        test::write_file(script.parent_path() / "behaviour", behaviour);
        // Both coroutines share one io_context on this thread, so the poller sees events as the
        // run emits them and io.run returns only when both have finished.
        boost::asio::io_context io;
        auto cancel = make_cancel_channel(io.get_executor());
        std::optional<Result<std::string>> result;
        boost::asio::co_spawn(io, run_bootstrap(app, {}, cancel, std::move(o)),
                              [&](std::exception_ptr e, Result<std::string> r) {
                                  // An exception from the run is rethrown out of io.run, failing
                                  // the test instead of leaving result empty.
                                  if (e) std::rethrow_exception(e);
                                  result.emplace(std::move(r));
                              });
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                boost::asio::steady_timer t(io);
                // Polling stops as soon as the run has ended on its own, so a run that has already
                // finished is never cancelled.
                while (!result && !when()) {
                    t.expires_after(10ms);
                    co_await t.async_wait(boost::asio::use_awaitable);
                }
                if (!result) request_cancel(*cancel);
            },
            boost::asio::detached);
        io.run();
        // The run's completion handler has set result by the time io.run returns.
        return std::move(*result);
    }
    // The process ids of a "holding" stage (its script and the descendant), once it has said so.
    std::optional<std::vector<std::uint32_t>> held() {
        // Only the first line beginning "holding " counts; the 8 characters of that prefix are cut
        // and the rest read as whitespace-separated ids, so "holding 41 42" gives {41, 42}.
        // nullopt means the stage has not reported yet.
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
        // Polls up to 100 times 50 ms, about five seconds, before one last check.
        for (int i = 0; i < 100 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(50ms);
        return !platform::process_is_running(pid);
    }
    // Parses every payload afresh on each call, so the poll lambdas see events emitted up to that
    // moment.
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
        // Gives "name:state" strings in emission order, e.g. "a:running".
        for (const auto& e : events("stage")) out.push_back(e["name"].get<std::string>() + ":" + e["state"].get<std::string>());
        return out;
    }
    // The stage calls the script recorded: its arguments, and the home it was given.
    std::vector<std::string> calls(bool homes = false) {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(script.parent_path() / "calls"));
        // Each line holds the arguments, then " home=" and the home; homes picks the part after it
        // (6 is the length of " home="), otherwise the part before. rfind finds the last " home="
        // in the line.
        for (std::string l; std::getline(in, l);) {
            if (l.ends_with('\r')) l.pop_back(); // PowerShell's Add-Content ends lines with CRLF
            const auto home = l.rfind(" home=");
            out.push_back(homes ? l.substr(home + 6) : l.substr(0, home));
        }
        return out;
    }
    // Counts retry notices and requires each on stderr; a stage whose host dies three times gives
    // two, one before each repeat attempt.
    int retry_lines() {
        int n = 0;
        for (const auto& l : events("log"))
            if (l["line"].get<std::string>().find("stage host exited unexpectedly before its JSON result; retrying (") !=
                std::string::npos) {
                EXPECT_EQ(l["stream"], "stderr");
                ++n;
            }
        return n;
    }
};

TEST_F(BootstrapRunTest, FullRunWritesTheMarkerStagesTheUpdaterAndCompletes) {
    StartBootstrapArgs args;
    args.branch = "main";
    // The install root comes from tallow_home, apart from BRINDLE_HOME: the marker goes under this
    // root, the staged updater under the product home.
    args.tallow_home = (dir / "root").string();
    auto r = run("a ok\nb skip\n", args);
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    // The run's result is the agent directory under the install root.
    EXPECT_EQ(*r, paths::agent_dir(dir / "root").string());
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:succeeded", "b:running", "b:skipped"}));
    auto logs = events("log");
    ASSERT_GE(logs.size(), 2u);
    // The first two log lines report dev mode and where the script came from, before any stage
    // output.
    EXPECT_EQ(logs[0]["line"], "[bootstrap] dev mode \u2014 using local " +
                                   std::string(install_script::script_file_name(install_script::native_script_kind)) +
                                   " at " + script.string());
    EXPECT_EQ(logs[1]["line"], "[bootstrap] script " + script.string() + " via dev checkout");
    // The manifest's protocol version as the fixture reports it.
    EXPECT_EQ(events("manifest")[0]["protocolVersion"], 3);
    auto complete = events("complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["installRoot"], *r);
    EXPECT_EQ(complete[0]["marker"]["pinnedBranch"], "main");
    EXPECT_EQ(complete[0]["marker"]["pinnedCommit"], "abc");
    EXPECT_TRUE(fs::exists(paths::completion_marker(dir / "root")));
    EXPECT_TRUE(fs::exists(paths::staged_installer(home))) << "the updater goes to the product home";
    // The stage events are a running, a succeeded, b running, b skipped; index 3 is b's skip,
    // whose frame carries the reason.
    EXPECT_EQ(events("stage")[3]["result"]["reason"], "nothing to do");
    // With include_desktop left at its default -IncludeDesktop is passed, and the branch pin goes
    // on as -Branch; no commit was pinned, so -Commit is absent.
    EXPECT_EQ(calls(), (std::vector<std::string>{"a -Stage a -NonInteractive -Json -Branch main -IncludeDesktop",
                                                 "b -Stage b -NonInteractive -Json -Branch main -IncludeDesktop"}));
}

// A line nested too deep to decode safely is not the frame: the search goes on to the next line.
TEST_F(BootstrapRunTest, AFrameNestedTooDeepIsPassedOver) {
    auto r = run("a deep\nb ok\n");
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:succeeded", "b:running", "b:succeeded"}));
}

// Relative paths from the environment and the page are taken from the program's working folder,
// though the script runs in the home.
TEST_F(BootstrapRunTest, RelativeHomeAndCheckoutWork) {
    // Restores the working folder even when an ASSERT returns early, so later tests do not run
    // inside a deleted temp folder.
    struct RestoreCwd {
        fs::path old = fs::current_path();
        ~RestoreCwd() { fs::current_path(old); }
    } restore;
    fs::current_path(dir.path());
    env.set("BRINDLE_HOME", "home").set("BRINDLE_SETUP_DEV_REPO_ROOT", "dev");
    fs::create_directories(dir / "root");
    StartBootstrapArgs args;
    args.tallow_home = "root";
    auto r = run("a ok\n", args);
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:succeeded"}));
    // The script got the absolute root, resolved against the working folder set above.
    EXPECT_EQ(calls(true), std::vector<std::string>{(dir / "root").string()});
    EXPECT_TRUE(fs::exists(paths::completion_marker(dir / "root")));
}

TEST_F(BootstrapRunTest, StageOutcomes) {
    struct Case {
        const char* name;
        std::string behaviour;
        bool include_desktop;
        std::vector<std::string> states;
        std::optional<std::string> failure;
        int retry_lines;
        std::size_t calls;
    };
    // calls counts script invocations: a host that dies gets three attempts with a retry notice
    // before each of the last two, while a failed frame is taken at once with no retry. Without a
    // reason the exit code becomes the text. With include_desktop false, both "Desktop" and
    // "desktop" are skipped unrun, so only z is called.
    const Case cases[] = {
        {"host dies three times", "a die\nb ok\n", true, {"a:running", "a:failed"},
         script_name + " -Stage a produced no JSON result frame (exit=Some(-1))", 2, 3},
        {"failed frame with a reason", "a fail\nb ok\n", true, {"a:running", "a:failed"}, "disk full", 0, 1},
        {"failed frame without a reason", "a fail2\n", true, {"a:running", "a:failed"}, "exit code Some(2)", 0, 1},
        {"desktop skipped", "Desktop ok\ndesktop ok\nz ok\n", false,
         {"Desktop:skipped", "desktop:skipped", "z:running", "z:succeeded"}, std::nullopt, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording app and the calls file live for the whole fixture, so both are cleared
        // before each case.
        app.clear();
        fs::remove(script.parent_path() / "calls");
        StartBootstrapArgs args;
        args.include_desktop = c.include_desktop;
        auto r = run(c.behaviour, args);
        EXPECT_EQ(stage_states(), c.states);
        EXPECT_EQ(retry_lines(), c.retry_lines);
        EXPECT_EQ(calls().size(), c.calls);
        if (!c.failure) {
            EXPECT_TRUE(r);
            for (const auto& s : events("stage"))
                if (s["state"] == "skipped" && s["name"] != "z") {
                    // A stage skipped without running reports a zero duration and the reason as
                    // its error.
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
        auto stages = events("stage");
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages.back()["error"], *c.failure);
        // Every attempt and every pause counts.
        EXPECT_GE(stages.back()["durationMs"].get<int>(), 20 * c.retry_lines);
    }
}

// A stage's tool may print a frame-shaped line of its own: only a frame that names the stage
// being run is its result, wherever it stands and whatever the exit code.
TEST_F(BootstrapRunTest, OnlyTheStagesOwnFrameCounts) {
    struct Case {
        const char* behaviour;
        std::vector<std::string> states;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"build foreign-first\n", {"build:running", "build:failed"}, "build failed"},
        {"build foreign-after\n", {"build:running", "build:failed"}, "build failed"},
        {"build ok\n", {"build:running", "build:succeeded"}, std::nullopt},
        {"build foreign-only\n", {"build:running", "build:failed"},
         script_name + " -Stage build produced no JSON result frame (exit=Some(0))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        app.clear();
        // No tallow_home is given, so the marker lives under the product home; it is removed so
        // each case starts without one.
        fs::remove(paths::completion_marker(home));
        auto r = run(c.behaviour);
        EXPECT_EQ(stage_states(), c.states);
        if (!c.failure) {
            ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
            EXPECT_EQ(events("stage").back()["result"]["stage"], "build");
            EXPECT_TRUE(fs::exists(paths::completion_marker(home)));
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), *c.failure);
        EXPECT_EQ(events("failed"), (std::vector<nlohmann::json>{{{"type", "failed"}, {"stage", "build"}, {"error", *c.failure}}}));
        // A failed run emits no complete event and writes no marker.
        EXPECT_TRUE(events("complete").empty());
        EXPECT_FALSE(fs::exists(paths::completion_marker(home)));
    }
}

TEST_F(BootstrapRunTest, ManifestFailureTexts) {
    struct Case {
        const char* behaviour;
        std::string failure;
    };
    const Case cases[] = {
        {"manifest fail\n", script_name + " -Manifest failed: exit Some(3)\nboom"},
        {"manifest broken\n", script_name + " -Manifest produced no parseable JSON payload\nno manifest here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        app.clear();
        auto r = run(c.behaviour);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.failure);
        // A manifest failure has no stage, so the failed event carries no stage key and no
        // manifest event is ever sent.
        EXPECT_EQ(events("failed"), (std::vector<nlohmann::json>{{{"type", "failed"}, {"error", c.failure}}}));
        EXPECT_TRUE(events("manifest").empty());
        EXPECT_FALSE(fs::exists(paths::completion_marker(home)));
    }
}

TEST_F(BootstrapRunTest, ACancelWaitingBeforeTheFirstStageEndsTheRun) {
    boost::asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    // The cancel is requested before the run exists and is kept by the channel, so the run ends
    // before the script is called for any stage.
    ASSERT_TRUE(request_cancel(*cancel));
    auto r = run("a ok\n", {}, cancel);
    ASSERT_FALSE(r);
    // This text differs from the "cancelled by user" of a cancel during a stage.
    EXPECT_EQ(r.error().message(), "bootstrap cancelled by user");
    EXPECT_TRUE(stage_states().empty());
    // Though no stage event was sent, the failed event names the first stage, a.
    EXPECT_EQ(events("failed")[0]["stage"], "a");
    EXPECT_TRUE(calls().empty());
}

TEST_F(BootstrapRunTest, ACancelDuringAStageKillsItsHostAndEndsTheRun) {
    auto started = [&] {
        for (const auto& l : events("log"))
            if (l["line"] == "working") return true;
        return false;
    };
    const auto t0 = std::chrono::steady_clock::now();
    // started waits for the fixture's "working" log line, so the cancel arrives while the hanging
    // stage's host is still running.
    auto r = run_cancelled("a hang\nb ok\n", started, options());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "the host was killed, not waited for";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cancelled by user");
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:failed"}));
    EXPECT_EQ(events("stage").back()["error"], "cancelled by user");
    EXPECT_EQ(events("failed"), (std::vector<nlohmann::json>{{{"type", "failed"}, {"stage", "a"}, {"error", "cancelled by user"}}}));
}

TEST_F(BootstrapRunTest, ACancelDuringTheRetryPauseEndsItWithoutAnotherAttempt) {
    auto o = options();
    // A 5 s pause leaves the poller room to cancel about a second into it.
    o.retry_pause = 5s;
    // The first attempt's host dies at once; a second later the run is in its pause. (Were the
    // host still alive then, it would be killed: the outcome reads the same.)
    std::optional<std::chrono::steady_clock::time_point> first_call;
    auto in_pause = [&] {
        if (!first_call && !calls().empty()) first_call = std::chrono::steady_clock::now();
        return first_call && std::chrono::steady_clock::now() - *first_call > 1s;
    };
    auto r = run_cancelled("a die\n", in_pause, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cancelled by user");
    // One call and no retry notice: the second attempt never began.
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(retry_lines(), 0);
    EXPECT_EQ(stage_states(), (std::vector<std::string>{"a:running", "a:failed"}));
    EXPECT_LT(events("stage").back()["durationMs"].get<int>(), 5000) << "the pause was cut short";
}

TEST_F(BootstrapRunTest, AnUpdaterThatCannotBeStagedIsOnlyAWarning) {
    // A folder where the staged copy goes makes the copy fail.
    fs::create_directories(paths::staged_installer(home) / "in-the-way");
    auto r = run("a ok\n");
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    const std::string prefix = "[bootstrap] warning: could not stage updater binary: ";
    auto logs = events("log");
    auto warning = std::find_if(logs.begin(), logs.end(), [&](const nlohmann::json& l) {
        return l["line"].get<std::string>().starts_with(prefix);
    });
    ASSERT_NE(warning, logs.end());
    EXPECT_GT((*warning)["line"].get<std::string>().size(), prefix.size()) << "with the system's reason";
    EXPECT_EQ(events("complete").size(), 1u);
    // The failed staging changes nothing else: the marker is written and the run completes.
    EXPECT_TRUE(fs::exists(paths::completion_marker(home)));
}

// The Windows stand-in interpreter starts no descendants; the job object's tree kill is covered by
// the supervision tests there.
#ifndef _WIN32
TEST_F(BootstrapRunTest, CancelEndsTheStagesWholeTreeWithoutWaitingForTheDrain) {
    test::write_file(script.parent_path() / "behaviour", "a hold\nb ok\n");
    boost::asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    std::optional<Result<std::string>> r;
    boost::asio::co_spawn(io, run_bootstrap(app, {}, cancel, options()),
                          [&](std::exception_ptr, Result<std::string> v) { r = std::move(v); });
    // run_until drives io until held() finds the ids, meaning the holding stage's script and its
    // descendant are both running.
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
    // Both the script and its descendant must exit within about five seconds.
    for (auto pid : *pids) EXPECT_TRUE(ends_soon(pid)) << pid;
}

// The window closed mid-stage drops the run: the log's last record says where it stood, and a
// run that came to its end says nothing of the kind.
TEST_F(BootstrapRunTest, DroppedRunIsFreedAndEndsTheStagesTree) {
    test::LogCapture log;
    ASSERT_TRUE(run("a ok\n"));
    EXPECT_FALSE(log.contains("window closed")) << log.text();
    test::write_file(script.parent_path() / "behaviour", "b ok\na hold\n");
    // The sentinel's only remaining owner is the read_head lambda inside the options, so alive
    // tracks whether the run's coroutine frames, which own those options, still exist.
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
    const auto text = log.text();
    // The last log record names a, the stage that was holding; b had already finished before it.
    EXPECT_EQ(test::last_line(text).find("window closed mid-run; run stopped stage=\"a\""), 0u) << text;
}

#endif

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
    // The frame line is frame_start (31 bytes), 200000 x's and 2 closing bytes, 200033 in all; it
    // is shown cut to 65536 bytes plus a note of the 134497 bytes cut, while the frame itself
    // still yields the full data.
    const std::size_t whole = frame_start.size() + 200000 + 2;
    EXPECT_EQ(*shown, frame_start + std::string(65536 - frame_start.size(), 'x') +
                          fmt::format("… ({} bytes cut)", whole - 65536));

    // Past what the search keeps of a line, a frame is no longer looked for.
    app.clear();
    // A line longer than the search keeps is not examined for a frame, so the stage fails despite
    // exit code 0.
    r = run("a huge\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("-Stage a produced no JSON result frame (exit=Some(0))"), std::string::npos);
}

TEST_F(BootstrapRunTest, AnInterpreterThatCannotStartEndsTheRunWithAFailedEvent) {
    // The PowerShell kind on every system, with an empty file where PowerShell is looked for
    // first: the system cannot start it, and nothing else is tried. The fake interpreter runs
    // this system's twin of the fixture (sh runs it here, the fake acts it out on Windows).
    const fs::path ps1 = script.parent_path() / "install.ps1";
    fs::copy_file(fixture, ps1, fs::copy_options::overwrite_existing);
    const std::string prefix = "install script invocation failed: spawning " + ps1.string() + " via " +
                               interpreter.string() + ": ";
    struct Case {
        const char* what;
        bool removed_by_manifest_run;
        std::vector<std::string> stages;
    };
    const Case cases[] = {
        {"no interpreter for the manifest run", false, {}},
        {"interpreter gone before the first stage", true, {"a:running"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        // Each case starts from a fresh interpreter: an empty file the system cannot start, or a
        // working fake that is gone before the first stage, so a:running is sent and then the
        // spawn fails.
        fs::remove(interpreter);
        fs::remove(fs::path(interpreter).concat(".gone"));
        if (c.removed_by_manifest_run)
            fs::copy_file(BRINDLE_HELPER_FAKE_POWERSHELL, interpreter);
        else
            test::write_file(interpreter, "");
        // Execute permission is given even to the empty file, so the failure comes from starting
        // it.
        fs::permissions(interpreter, fs::perms::owner_all);
        test::ScopedEnv remove("BRINDLE_TEST_REMOVE",
                               c.removed_by_manifest_run ? std::optional(interpreter.string()) : std::nullopt);
        auto r = run("a ok\n", {}, nullptr, install_script::ScriptKind::PowerShell);
        ASSERT_FALSE(r);
        const std::string text = r.error().message();
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_GT(text.size(), prefix.size()) << "the system's reason";
        EXPECT_EQ(stage_states(), c.stages);
        // A spawn failure's failed event carries no stage key, even when a stage had already
        // started.
        EXPECT_EQ(events("failed"), (std::vector<nlohmann::json>{{{"type", "failed"}, {"error", text}}}));
    }
}

// A pin is handed on to the script and recorded in the marker: one that is no git SHA or branch
// name ends the run before the script runs at all; a blank one counts as none.
TEST_F(BootstrapRunTest, PinsAreCheckedBeforeTheScriptSeesThem) {
    struct Case {
        const char* what;
        std::optional<std::string> commit, branch;
        std::optional<std::string> failure; // nothing: the run succeeds
        std::string call;                    // the stage call's pin arguments
    };
    // A bad pin fails in resolution, before the manifest run; the first case shows the commit
    // checked even with a usable branch. Blank pins pass no arguments, so the marker falls back to
    // the reader's "abc" and a null branch.
    const Case cases[] = {
        {"commit that is no SHA, with a usable branch", "G123456", "main",
         "resolve install script failed: install script pin commit `G123456` is not a valid git SHA", ""},
        {"branch that reads as an option", std::nullopt, "--upload-pack=x",
         "resolve install script failed: install script pin branch \"--upload-pack=x\" is not a valid branch name: it "
         "begins with \"-\"",
         ""},
        {"branch with a space", std::nullopt, "feature/x y",
         "resolve install script failed: install script pin branch \"feature/x y\" is not a valid branch name: it "
         "holds a space, a control character or one of ~ ^ : ? * [ \\",
         ""},
        {"blank pins are none", "", "  ", std::nullopt, ""},
        {"valid pins", "abcdef1", "feature/x", std::nullopt, " -Commit abcdef1 -Branch feature/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        fs::remove(script.parent_path() / "calls");
        fs::remove(paths::completion_marker(home));
        StartBootstrapArgs args;
        args.include_desktop = false;
        args.commit = c.commit;
        args.branch = c.branch;
        auto r = run("a ok\n", args);
        if (!c.failure) {
            ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
            EXPECT_EQ(calls(), std::vector<std::string>{"a -Stage a -NonInteractive -Json" + c.call});
            auto marker = nlohmann::json::parse(test::read_file(paths::completion_marker(home)));
            EXPECT_EQ(marker["pinnedCommit"], c.commit && !c.commit->empty() ? *c.commit : "abc");
            EXPECT_EQ(marker["pinnedBranch"], c.call.empty() ? nlohmann::json(nullptr) : nlohmann::json(*c.branch));
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), *c.failure);
        EXPECT_EQ(events("failed"), (std::vector<nlohmann::json>{{{"type", "failed"}, {"error", *c.failure}}}));
        EXPECT_TRUE(calls().empty()) << "the script never ran";
        EXPECT_TRUE(events("manifest").empty());
        EXPECT_FALSE(fs::exists(paths::completion_marker(home)));
    }
}

TEST_F(BootstrapRunTest, ResolutionFailureIsReported) {
    // Even with no dev checkout set, the invalid commit is what is reported, and the blank branch
    // adds no error of its own.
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

} // namespace
} // namespace brindle::bootstrap
