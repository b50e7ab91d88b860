#include "powershell/stream_child.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>

#include "powershell/support.hpp"

namespace brindle {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

struct Captured {
    std::vector<std::string> out;
    std::vector<std::string> err;
    Result<StreamOutcome> outcome = fail("not run");
};

platform::ChildProcess start_sh(asio::io_context& io, const std::string& script) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    auto child = platform::ChildProcess::spawn(io.get_executor(), options);
    EXPECT_TRUE(child) << child.error().chain();
    return std::move(*child);
}

StreamChildOptions short_drain(std::chrono::milliseconds limit) {
    return StreamChildOptions{"gave up (test)", log::target::update, limit};
}

// Runs script under the loop. on_stdout_line, when given, sees each stdout line first.
Captured supervise(const std::string& script, CancelChannel* cancel = nullptr,
                   StreamChildOptions options = short_drain(5s),
                   std::function<void(std::string_view)> on_stdout_line = {}) {
    asio::io_context io;
    auto child = start_sh(io, script);
    Captured c;
    LineSink out = [&](std::string_view line) {
        c.out.emplace_back(line);
        if (on_stdout_line) on_stdout_line(line);
    };
    LineSink err = [&](std::string_view line) { c.err.emplace_back(line); };
    c.outcome = test::run_coroutine(io, stream_child(child, out, err, cancel, std::move(options)));
    return c;
}

using Lines = std::vector<std::string>;

TEST(StreamChild, SplitsAndDecodesLinesOfBothStreams) {
    struct Case {
        std::string script;
        Lines out;
        Lines err;
    };
    std::string long_line(20000, 'x');
    const Case cases[] = {
        {R"(printf 'a\r\nb\nc')", {"a", "b", "c"}, {}},
        {R"(printf 'kept\r')", {"kept\r"}, {}},
        {R"(printf '\n\r\nmid\r\r\n')", {"", "", "mid\r"}, {}},
        {R"(printf '\223hi\224\n')", {"\u201Chi\u201D"}, {}},
        {R"(printf 'caf\303\251 \342\202\254\n')", {"caf\u00E9 \u20AC"}, {}},
        {R"(printf 'out\n'; printf 'err1\nerr2' >&2)", {"out"}, {"err1", "err2"}},
        {R"(i=0; while [ $i -lt 2500 ]; do printf xxxxxxxx; i=$((i+1)); done; echo)", {long_line}, {}},
        {"exit 0", {}, {}},
    };
    for (const auto& c : cases) {
        auto got = supervise(c.script);
        ASSERT_TRUE(got.outcome) << got.outcome.error().chain();
        EXPECT_EQ(got.out, c.out) << c.script;
        EXPECT_EQ(got.err, c.err) << c.script;
        EXPECT_EQ(got.outcome->exit_code, 0);
        EXPECT_FALSE(got.outcome->cancelled);
        EXPECT_FALSE(got.outcome->gave_up);
    }
}

TEST(StreamChild, ReportsExitCodesAndSignalDeath) {
    struct Case {
        const char* script;
        std::int32_t exit_code;
    };
    const Case cases[] = {
        {"exit 7", 7},
        {"echo x; exit 255", 255},
        // A signal we did not send reads like a host that died.
        {"kill -KILL $$", -1},
        {"kill -TERM $$", -1},
    };
    for (const auto& c : cases) {
        auto got = supervise(c.script);
        ASSERT_TRUE(got.outcome) << got.outcome.error().chain();
        EXPECT_EQ(got.outcome->exit_code, c.exit_code) << c.script;
        EXPECT_FALSE(got.outcome->cancelled);
    }
}

TEST(StreamChild, GivesUpOnADescendantHoldingThePipes) {
    test::LogCapture log;
    auto got = supervise("echo started; sleep 5 & exit 3", nullptr, short_drain(1s));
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
    // The background writer outlives the killed shell and writes during the drain.
    auto got = supervise("(sleep 0.5; echo late) & while :; do echo tick; sleep 0.05; done", cancel.get(),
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

TEST(StreamChild, CancelAfterEndOfStreamKillsTheChild) {
    test::LogCapture log;
    asio::io_context io;
    auto cancel = make_cancel_channel(io.get_executor());
    auto child = start_sh(io, "echo bye; exec sleep 30 >/dev/null 2>&1");
    asio::steady_timer later(io);
    LineSink out = [&](std::string_view line) {
        if (line != "bye") return;
        // By then both streams have long reported their end.
        later.expires_after(500ms);
        later.async_wait([&](boost::system::error_code) { request_cancel(*cancel); });
    };
    LineSink err = [](std::string_view) {};
    auto outcome = test::run_coroutine(io, stream_child(child, out, err, cancel.get(), short_drain(5s)));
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
    auto got = supervise("echo one; exit 4");
    ASSERT_TRUE(got.outcome);
    EXPECT_FALSE(got.outcome->cancelled);
    EXPECT_EQ(got.outcome->exit_code, 4);
    EXPECT_EQ(got.out, Lines{"one"});
    // The request is still there for whoever watches the channel next.
    EXPECT_TRUE(cancel->try_receive([](boost::system::error_code) {}));
}

TEST(StreamChild, FailsWithoutPipes) {
    asio::io_context io;
    platform::SpawnOptions options;
    options.program = "/bin/true";
    options.detached = true;
    auto child = platform::ChildProcess::spawn(io.get_executor(), options);
    ASSERT_TRUE(child);
    LineSink sink = [](std::string_view) {};
    auto outcome = test::run_coroutine(io, stream_child(*child, sink, sink, nullptr, short_drain(1s)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().chain(), "stdout was piped");
}

} // namespace
} // namespace brindle
