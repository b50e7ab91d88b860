#include "powershell/stream_child.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/process_query.hpp"

#include "support/co_run.hpp"
#include "support/log_capture.hpp"

namespace brindle::powershell {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

struct Captured {
    std::vector<std::string> out;
    std::vector<std::string> err;
    Result<StreamOutcome> outcome = fail("not run");
};

// A child that runs the steps of the child helper program (see tests/helpers/child.cpp).
using Steps = std::vector<std::string>;

platform::ChildProcess start_child(asio::io_context& io, const Steps& steps) {
    platform::SpawnOptions options;
    options.program = BRINDLE_HELPER_CHILD;
    options.args = steps;
    auto child = platform::ChildProcess::spawn(io.get_executor(), options);
    EXPECT_TRUE(child) << child.error().chain();
    return std::move(*child);
}

StreamChildOptions short_drain(std::chrono::milliseconds limit) {
    return StreamChildOptions{"gave up (test)", log::target::update, limit};
}

// Runs the steps under the loop. on_stdout_line, when given, sees each stdout line first.
Captured supervise(const Steps& steps, CancelChannel* cancel = nullptr,
                   StreamChildOptions options = short_drain(5s),
                   std::function<void(std::string_view)> on_stdout_line = {}) {
    asio::io_context io;
    auto child = start_child(io, steps);
    Captured c;
    LineSink out = [&](std::string_view line) {
        c.out.emplace_back(line);
        if (on_stdout_line) on_stdout_line(line);
    };
    LineSink err = [&](std::string_view line) { c.err.emplace_back(line); };
    c.outcome = test::co_run(io, stream_child(child, out, err, cancel, std::move(options)));
    return c;
}

using Lines = std::vector<std::string>;

TEST(StreamChild, SplitsAndDecodesLinesOfBothStreams) {
    struct Case {
        Steps steps;
        Lines out;
        Lines err;
    };
    std::string long_line(20000, 'x');
    const Case cases[] = {
        {{R"(out=a\r\nb\nc)"}, {"a", "b", "c"}, {}},
        {{R"(out=kept\r)"}, {"kept\r"}, {}},
        {{R"(out=\n\r\nmid\r\r\n)"}, {"", "", "mid\r"}, {}},
        {{R"(out=\x93hi\x94\n)"}, {"\u201Chi\u201D"}, {}},
        {{R"(out=caf\xc3\xa9 \xe2\x82\xac\n)"}, {"caf\u00E9 \u20AC"}, {}},
        {{R"(out=out\n)", R"(err=err1\nerr2)"}, {"out"}, {"err1", "err2"}},
        {{"out=" + long_line + R"(\n)"}, {long_line}, {}},
        {{"exit=0"}, {}, {}},
    };
    for (const auto& c : cases) {
        auto got = supervise(c.steps);
        ASSERT_TRUE(got.outcome) << got.outcome.error().chain();
        EXPECT_EQ(got.out, c.out) << c.steps.front();
        EXPECT_EQ(got.err, c.err) << c.steps.front();
        EXPECT_EQ(got.outcome->exit_code, 0);
        EXPECT_FALSE(got.outcome->cancelled);
        EXPECT_FALSE(got.outcome->gave_up);
    }
}

TEST(StreamChild, ReportsExitCodesAndSignalDeath) {
    struct Case {
        Steps steps;
        std::int32_t exit_code;
    };
    const Case cases[] = {
        {{"exit=7"}, 7},
        {{R"(out=x\n)", "exit=255"}, 255},
#ifndef _WIN32
        // A signal we did not send reads like a host that died.
        {{"signal=9"}, -1},
        {{"signal=15"}, -1},
#endif
    };
    for (const auto& c : cases) {
        auto got = supervise(c.steps);
        ASSERT_TRUE(got.outcome) << got.outcome.error().chain();
        EXPECT_EQ(got.outcome->exit_code, c.exit_code) << c.steps.back();
        EXPECT_FALSE(got.outcome->cancelled);
    }
}

TEST(StreamChild, GivesUpOnADescendantHoldingThePipes) {
    test::LogCapture log;
    auto got = supervise({R"(out=started\n)", "bg=5000:", "exit=3"}, nullptr, short_drain(1s));
    ASSERT_TRUE(got.outcome) << got.outcome.error().chain();
    EXPECT_EQ(got.outcome->exit_code, 3);
    EXPECT_TRUE(got.outcome->gave_up);
    EXPECT_FALSE(got.outcome->cancelled);
    EXPECT_EQ(got.out, Lines{"started"});
    EXPECT_EQ(got.err, Lines{"gave up (test)"});
    EXPECT_TRUE(log.contains(" WARN brindle_bootstrap_lib::update: gave up (test)\n")) << log.text();
}

TEST(StreamChild, InstallScriptNoticeNamesTheLimit) {
    EXPECT_EQ(install_script_give_up_notice(),
              "install script exited but a surviving descendant still holds its stdout/stderr; gave up on the last "
              "20s of output (#90455)");
}

TEST(StreamChild, CancelWhileWritingKillsAndStillDeliversDrainedLines) {
    test::LogCapture log;
    asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    bool sent = false;
    // The background writer left the child's group (as a daemon does), so the kill does not reach
    // it: it outlives the killed child and writes during the drain.
    auto got = supervise({R"(bgaway=500:late\n)", "ticks"}, cancel.get(),
                         short_drain(10s), [&](std::string_view line) {
                             if (line == "tick" && !sent) sent = request_cancel(*cancel);
                         });
    ASSERT_TRUE(got.outcome) << got.outcome.error().chain();
    EXPECT_TRUE(got.outcome->cancelled);
    EXPECT_EQ(got.outcome->exit_code, 1);
    EXPECT_FALSE(got.outcome->gave_up);
    ASSERT_FALSE(got.out.empty());
    EXPECT_EQ(got.out.back(), "late");
    EXPECT_TRUE(log.contains(" WARN brindle_bootstrap_lib::powershell: cancellation received — killing child\n"))
        << log.text();
}

// The process id of a "pid=N" line, if it is one.
std::optional<std::uint32_t> announced_pid(std::string_view line) {
    if (!line.starts_with("pid=")) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(std::string(line.substr(4))));
}

// Whether the process has ended within a few seconds (a kill takes effect a moment later).
bool ends_soon(std::uint32_t pid) {
    for (int i = 0; i < 100 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(50ms);
    return !platform::process_is_running(pid);
}

TEST(StreamChild, CancelEndsTheTreeSoTheDrainDoesNotWait) {
    asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    std::optional<std::uint32_t> holder;
    bool sent = false;
    // The descendant would hold the pipes for a minute, far beyond the drain limit.
    auto got = supervise({"bgpid=60000:never", "ticks"}, cancel.get(), short_drain(30s), [&](std::string_view line) {
        if (auto pid = announced_pid(line)) holder = pid;
        if (line == "tick" && holder && !sent) sent = request_cancel(*cancel);
    });
    ASSERT_TRUE(got.outcome) << got.outcome.error().chain();
    EXPECT_TRUE(got.outcome->cancelled);
    EXPECT_EQ(got.outcome->exit_code, 1);
    // Both pipes closed on their own: the descendant that held them is gone.
    EXPECT_FALSE(got.outcome->gave_up);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(ends_soon(*holder));
    EXPECT_EQ(std::count(got.out.begin(), got.out.end(), "never"), 0);
}

TEST(StreamChild, DroppedLoopEndsTheChildAndItsTree) {
    std::optional<std::uint32_t> child_pid, holder;
    {
        asio::io_context io;
        LineSink out = [&](std::string_view line) {
            if ((holder = announced_pid(line))) io.stop();
        };
        LineSink err = [](std::string_view) {};
        // The child lives in the coroutine, as in every real run: it goes with the frame.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto child = start_child(io, {"bgpid=60000:never", "sleep=60000"});
                child_pid = child.pid();
                (void)co_await stream_child(child, out, err, nullptr, short_drain(5s));
                ADD_FAILURE() << "the loop returned";
            },
            asio::detached);
        io.run();
        ASSERT_TRUE(child_pid && holder);
        EXPECT_TRUE(platform::process_is_running(*child_pid));
    } // the context goes, and with it the suspended loop
    EXPECT_TRUE(ends_soon(*child_pid));
    EXPECT_TRUE(ends_soon(*holder));
}

TEST(StreamChild, ASinkThatThrowsEndsTheCallAndTheChild) {
    asio::io_context io;
    auto child = start_child(io, {"ticks"});
    auto pid = child.pid();
    LineSink out = [](std::string_view) { throw std::runtime_error("sink failed"); };
    LineSink err = [](std::string_view) {};
    EXPECT_THROW((void)test::co_run(io, stream_child(child, out, err, nullptr, short_drain(5s))),
                 std::runtime_error);
    EXPECT_TRUE(ends_soon(pid));
}

TEST(StreamChild, CancelAfterEndOfStreamKillsTheChild) {
    test::LogCapture log;
    asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    auto child = start_child(io, {R"(out=bye\n)", "close", "sleep=30000"});
    // The request goes in once both streams have reported their end; a fixed pause was too
    // short now and then on a loaded machine.
    asio::steady_timer poll(io);
    std::function<void()> cancel_after_eof = [&] {
        if (!child.has_stream(platform::ChildStream::Stdout) && !child.has_stream(platform::ChildStream::Stderr)) {
            request_cancel(*cancel);
            return;
        }
        poll.expires_after(10ms);
        poll.async_wait([&](boost::system::error_code ec) {
            if (!ec) cancel_after_eof();
        });
    };
    LineSink out = [&](std::string_view line) {
        if (line == "bye") cancel_after_eof();
    };
    LineSink err = [](std::string_view) {};
    auto outcome = test::co_run(io, stream_child(child, out, err, cancel.get(), short_drain(5s)));
    ASSERT_TRUE(outcome) << outcome.error().chain();
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_EQ(outcome->exit_code, 1);
    EXPECT_FALSE(outcome->gave_up);
    EXPECT_TRUE(
        log.contains(" WARN brindle_bootstrap_lib::powershell: cancellation received after EOF — killing child\n"))
        << log.text();
}

TEST(StreamChild, WithoutASignalARequestHasNoEffect) {
    asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    ASSERT_TRUE(request_cancel(*cancel));
    auto got = supervise({R"(out=one\n)", "exit=4"});
    ASSERT_TRUE(got.outcome);
    EXPECT_FALSE(got.outcome->cancelled);
    EXPECT_EQ(got.outcome->exit_code, 4);
    EXPECT_EQ(got.out, Lines{"one"});
    // The request is still there for whoever watches the channel next.
    EXPECT_TRUE(cancel->try_receive([](boost::system::error_code) {}));
}

// A request sent as the child ends races the loop's own exit wait: whichever the loop sees
// first, the request is acted on or left in the channel, never taken and dropped.
TEST(StreamChild, ACancelRequestAtTheExitIsActedOnOrLeftForTheCaller) {
    const Steps cases[] = {
        // The exit comes with the end of both pipes.
        {R"(out=bye\n)", "exit=5"},
        // Both pipes ended well before the exit.
        {R"(out=bye\n)", "close", "sleep=300", "exit=5"},
    };
    for (const auto& steps : cases) {
        asio::io_context io;
        auto cancel = make_cancel_channel(io.get_executor());
        auto child = start_child(io, steps);
        // Started before the loop's exit wait, so that (on POSIX) its handler runs first, in the
        // same turn as the loop's.
        child.async_wait_exit([&](boost::system::error_code, std::int32_t) { request_cancel(*cancel); });
        LineSink sink = [](std::string_view) {};
        auto outcome = test::co_run(io, stream_child(child, sink, sink, cancel.get(), short_drain(5s)));
        ASSERT_TRUE(outcome) << outcome.error().chain();
        bool left = cancel->try_receive([](boost::system::error_code) {});
        EXPECT_NE(outcome->cancelled, left) << steps[1];
    }
}

// Once the loop has stopped watching, the channel still takes a request for the caller's next
// check point, whichever ended first.
TEST(StreamChild, AfterTheWatchTheChannelStillTakesARequest) {
    const Steps cases[] = {
        // The exit, with a descendant holding the pipes a little longer.
        {"bg=300:", "exit=0"},
        // The end of both pipes, well before the exit.
        {"close", "sleep=300", "exit=0"},
    };
    for (const auto& steps : cases) {
        asio::io_context io;
        auto cancel = make_cancel_channel(io.get_executor());
        auto child = start_child(io, steps);
        LineSink sink = [](std::string_view) {};
        auto outcome = test::co_run(io, stream_child(child, sink, sink, cancel.get(), short_drain(5s)));
        ASSERT_TRUE(outcome) << outcome.error().chain();
        EXPECT_FALSE(outcome->cancelled);
        EXPECT_TRUE(request_cancel(*cancel)) << steps[0];
    }
}

TEST(StreamChild, FailsWithoutPipes) {
    asio::io_context io;
    platform::SpawnOptions options;
    options.program = BRINDLE_HELPER_CHILD;
    options.detached = true;
    auto child = platform::ChildProcess::spawn(io.get_executor(), options);
    ASSERT_TRUE(child);
    LineSink sink = [](std::string_view) {};
    auto outcome = test::co_run(io, stream_child(*child, sink, sink, nullptr, short_drain(1s)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().chain(), "stdout was piped");
}

} // namespace
} // namespace brindle::powershell
