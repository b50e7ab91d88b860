/*
 * Tests the bootstrap command layer: start, cancel and status against a shared BootstrapState, and
 * the table entries that parse JSON arguments. ScriptedRun stands in for the real run, so each
 * test decides when and how a run ends. The fixture drives every command on the shell::Runtime
 * executor and blocks on a future for the result. Because a run finishes in the background,
 * status_after_run polls until the record shows it ended.
 */
#include "bootstrap/commands.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "shell/runtime.hpp"
#include "support/recording_app.hpp"

namespace brindle::bootstrap {
namespace {

namespace asio = boost::asio;

// A run the test finishes by hand: it waits for a release carrying the outcome, then counts the
// cancel requests waiting in its channel.
class ScriptedRun {
public:
    // The release channel can hold 8 outcomes, so finish's try_send succeeds without anyone
    // waiting on the other side.
    explicit ScriptedRun(const asio::any_io_executor& ex) : release_(ex, 8) {}

    // The run records its arguments, waits for finish, then drains the cancel channel. Each
    // promise can be set only once, so a second run needs rearm first; otherwise set_value throws
    // std::future_error.
    BootstrapRun function() {
        return [this](AppHandle&, StartBootstrapArgs args, std::shared_ptr<CancelChannel> cancel)
                   -> asio::awaitable<Result<std::string>> {
            seen_args_.set_value(args);
            auto outcome = co_await release_.async_receive(asio::use_awaitable);
            int requests = 0;
            while (cancel->try_receive([](boost::system::error_code) {})) ++requests;
            cancel_requests_.set_value(requests);
            if (outcome == "throw") throw std::runtime_error("exploded");
            // Strips the "fail:" prefix and wraps the rest in a "stage python failed" context, so
            // that context is the outermost message.
            if (outcome.starts_with("fail:")) co_return fail(Error(outcome.substr(5)).context("stage python failed"));
            co_return outcome;
        };
    }
    // "/root" succeeds with that directory; "fail:<text>" fails; "throw" throws.
    void finish(std::string outcome) { ASSERT_TRUE(release_.try_send(boost::system::error_code{}, outcome)); }
    // Blocks until the run has started and recorded its arguments.
    StartBootstrapArgs args() { return seen_args_.get_future().get(); }
    int cancel_requests() { return cancel_requests_.get_future().get(); }
    // Fresh promises let the next run set values again; call this only after the previous run's
    // values have been read.
    void rearm() {
        seen_args_ = {};
        cancel_requests_ = {};
    }

private:
    // Carries the outcome string from finish into the waiting run.
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> release_;
    std::promise<StartBootstrapArgs> seen_args_;
    std::promise<int> cancel_requests_;
};

// The member order matters: runtime is constructed first, because state and run both take its
// executor.
class BootstrapCommands : public ::testing::Test {
protected:
    shell::Runtime runtime;
    std::shared_ptr<BootstrapState> state = std::make_shared<BootstrapState>(runtime.executor());
    test::RecordingApp app;
    ScriptedRun run{runtime.executor()};

    template <class T>
    T on_runtime(asio::awaitable<T> a) {
        // Spawns the coroutine on the runtime and waits on the calling thread for its value; an
        // exception inside comes out of get().
        return asio::co_spawn(runtime.executor(), std::move(a), asio::use_future).get();
    }
    Result<void> start(StartBootstrapArgs args = {}) {
        return on_runtime(start_bootstrap(app, state, std::move(args), run.function()));
    }
    void cancel() { asio::co_spawn(runtime.executor(), cancel_bootstrap(state), asio::use_future).get(); }
    std::string status() { return on_runtime(get_bootstrap_status(state)).to_json(); }
    // Waits until the task has recorded the end of the run.
    std::string status_after_run() {
        // Polls up to 2000 times at 5 ms, about 10 s, before giving up and returning whatever the
        // status is then.
        for (int i = 0; i < 2000; ++i) {
            auto s = status();
            // Relies on "running" being the first key of the JSON.
            if (s.starts_with(R"({"running":false)")) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status();
    }
};

TEST_F(BootstrapCommands, StatusBeforeAnyStartIsEmpty) {
    EXPECT_EQ(status(), R"({"running":false,"completed":false,"install_root":null,"last_error":null})");
    cancel(); // nothing to cancel: no effect, no event
    EXPECT_EQ(status(), R"({"running":false,"completed":false,"install_root":null,"last_error":null})");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(BootstrapCommands, SecondStartWhileRunningFailsAndLeavesTheRunAlone) {
    StartBootstrapArgs args;
    args.branch = "dev";
    ASSERT_TRUE(start(args));
    EXPECT_EQ(run.args().branch, "dev");
    auto second = start();
    ASSERT_FALSE(second);
    // A rejected start must not replace the run already going, as the "running" status below
    // confirms.
    EXPECT_EQ(fmt::format("{:#}", second.error()), "Bootstrap is already running");
    EXPECT_EQ(status(), R"({"running":true,"completed":false,"install_root":null,"last_error":null})");
    run.finish("/opt/brindle/brindle-agent");
    EXPECT_EQ(status_after_run(),
              R"({"running":false,"completed":true,"install_root":"/opt/brindle/brindle-agent","last_error":null})");
    // No cancel was sent, so the run found its channel empty.
    EXPECT_EQ(run.cancel_requests(), 0);
    EXPECT_TRUE(app.events().empty()); // the task itself sends nothing
}

TEST_F(BootstrapCommands, RestartAfterSuccessOrFailureClearsTheRecord) {
    ASSERT_TRUE(start());
    run.finish("/root/brindle-agent");
    status_after_run();
    run.rearm();

    ASSERT_TRUE(start());
    EXPECT_EQ(status(), R"({"running":true,"completed":false,"install_root":null,"last_error":null})");
    // The failure's inner text stays in the chain, but the status keeps only "stage python
    // failed".
    run.finish("fail:exit code Some(1)");
    // The plain form of the error: its outermost message only.
    EXPECT_EQ(status_after_run(),
              R"({"running":false,"completed":false,"install_root":null,"last_error":"stage python failed"})");
    run.rearm();

    ASSERT_TRUE(start());
    EXPECT_EQ(status(), R"({"running":true,"completed":false,"install_root":null,"last_error":null})");
    // An exception from the run is recorded as an error with the context "bootstrap run failed".
    run.finish("throw");
    EXPECT_EQ(status_after_run(),
              R"({"running":false,"completed":false,"install_root":null,"last_error":"bootstrap run failed: exploded"})");
}

// Three cancels arrive while the run waits, but the run finds only one, so requests beyond the
// first unread one are dropped.
TEST_F(BootstrapCommands, CancelRequestsWhileOneIsUnreadAreDropped) {
    ASSERT_TRUE(start());
    cancel();
    cancel();
    cancel();
    run.finish("/r");
    EXPECT_EQ(run.cancel_requests(), 1);
    status_after_run();
    // After the end the channel is gone: a cancel changes nothing and does not fail.
    cancel();
    EXPECT_EQ(status(), R"({"running":false,"completed":true,"install_root":"/r","last_error":null})");
    EXPECT_TRUE(app.events().empty());
}

// The four rejected calls must leave the record untouched, which the empty status after the loop
// confirms.
TEST_F(BootstrapCommands, CommandsParseTheirArgumentsBeforeTouchingTheRecord) {
    shell::CommandTable table;
    add_bootstrap_commands(table, state, app, run.function());
    auto call = [&](std::string_view name, shell::Json args) {
        return on_runtime(table.find(name)->async(std::move(args)));
    };
    struct Case {
        const char* args;
        const char* error;
    };
    const Case rejected[] = {
        {R"({})", "invalid arguments: missing `args`"},
        {R"({"args":{"include_desktop":null}})", "invalid `args`: `include_desktop`: expected a boolean, found null"},
        {R"({"args":{"commit":5}})", "invalid `args`: `commit`: expected a string or null, found number"},
        {R"({"args":[]})", "invalid `args`: expected an object, found array"},
    };
    for (const auto& c : rejected) {
        auto r = call("start_bootstrap", shell::Json::parse(c.args));
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(fmt::format("{:#}", r.error()), c.error);
    }
    // Status is still the empty record after all four rejections.
    EXPECT_EQ(call("get_bootstrap_status", {})->dump(),
              R"({"running":false,"completed":false,"install_root":null,"last_error":null})");

    // The unknown key "extra" is ignored; keys that are left out keep their defaults, e.g.
    // include_desktop stays true.
    auto ok = call("start_bootstrap", shell::Json::parse(R"({"args":{"tallow_home":"/h","extra":1}})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, nullptr);
    auto seen = run.args();
    EXPECT_EQ(seen.tallow_home, "/h");
    EXPECT_TRUE(seen.include_desktop);
    // cancel_bootstrap answers null, and its request reaches the run, which counts 1.
    EXPECT_EQ(*call("cancel_bootstrap", {}), nullptr);
    run.finish("/h/brindle-agent");
    EXPECT_EQ(run.cancel_requests(), 1);
}

TEST(StartBootstrapArgs, ReadsTheFourKeys) {
    struct Case {
        const char* text;
        bool ok;
        const char* error_or_summary;
    };
    // Renders the four fields with "-" for an absent optional, so each row can be checked as one
    // string.
    auto summary = [](const StartBootstrapArgs& a) {
        return fmt::format("{}|{}|{}|{}", a.commit.value_or("-"), a.branch.value_or("-"), a.include_desktop,
                           a.tallow_home.value_or("-"));
    };
    const Case cases[] = {
        {R"({})", true, "-|-|true|-"},
        {R"({"commit":"abc","branch":"main","include_desktop":false,"tallow_home":"C:\\x"})", true,
         "abc|main|false|C:\\x"},
        {R"({"commit":null,"branch":null,"tallow_home":null})", true, "-|-|true|-"},
        {R"({"unknown":[1,2],"include_desktop":true})", true, "-|-|true|-"},
        {R"({"include_desktop":null})", false, "`include_desktop`: expected a boolean, found null"},
        {R"({"include_desktop":"yes"})", false, "`include_desktop`: expected a boolean, found string"},
        {R"({"branch":true})", false, "`branch`: expected a string or null, found boolean"},
        {R"({"commit":"a","commit":"b"})", false, "duplicate key `commit`"},
        {R"({"include_desktop":true,"include_desktop":true})", false, "duplicate key `include_desktop`"},
        {R"("text")", false, "expected an object, found string"},
    };
    // Successful rows compare the summary, and failed rows compare the error's chain text;
    // duplicate keys and non-object input are rejected.
    for (const auto& c : cases) {
        auto r = StartBootstrapArgs::parse(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (r)
            EXPECT_EQ(summary(*r), c.error_or_summary) << c.text;
        else
            EXPECT_EQ(fmt::format("{:#}", r.error()), c.error_or_summary) << c.text;
    }
}

} // namespace
} // namespace brindle::bootstrap
