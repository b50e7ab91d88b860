#include "platform/process.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "powershell/stream_child.hpp"
#include "powershell/support.hpp"
#include "support/scoped_env.hpp"

namespace brindle::platform {
namespace {

namespace asio = boost::asio;

struct RunResult {
    std::string out;
    std::string err;
    std::int32_t exit_code = 0;
};

RunResult run(const SpawnOptions& options) {
    asio::io_context io;
    auto child = ChildProcess::spawn(io.get_executor(), options);
    EXPECT_TRUE(child) << child.error().chain();
    RunResult r;
    LineSink out = [&](std::string_view l) { (r.out += l) += '\n'; };
    LineSink err = [&](std::string_view l) { (r.err += l) += '\n'; };
    auto outcome = test::run_coroutine(io, stream_child(*child, out, err, nullptr, {}));
    EXPECT_TRUE(outcome);
    if (outcome) r.exit_code = outcome->exit_code;
    return r;
}

TEST(ChildProcess, GetsArgumentsWorkingFolderEnvironmentAndNullInput) {
    test::TempDir dir;
    test::ScopedEnv env("BRINDLE_PROCESS_TEST", "ours");
    env.set("BRINDLE_PROCESS_KEPT", "kept");
    SpawnOptions options;
    options.program = "sh"; // looked up on PATH
    options.args = {"-c", R"(printf '%s|' "$@"; echo; pwd; echo "$BRINDLE_PROCESS_TEST $BRINDLE_PROCESS_KEPT"; cat)",
                    "sh", "one arg", ""};
    options.working_dir = dir.path();
    options.env = {{"BRINDLE_PROCESS_TEST", "theirs"}};
    auto r = run(options);
    EXPECT_EQ(r.out, "one arg||\n" + dir.path().string() + "\ntheirs kept\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ChildProcess, ReportsWhyItCouldNotStart) {
    asio::io_context io;
    test::TempDir dir;
    SpawnOptions missing;
    missing.program = dir / "no-such-program";
    auto child = ChildProcess::spawn(io.get_executor(), missing);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().chain(), "No such file or directory");

    SpawnOptions bad_dir;
    bad_dir.program = "/bin/true";
    bad_dir.working_dir = dir / "missing";
    EXPECT_FALSE(ChildProcess::spawn(io.get_executor(), bad_dir));
}

TEST(ChildProcess, KillEndsTheChildWithExitCodeOne) {
    asio::io_context io;
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"30"};
    auto child = ChildProcess::spawn(io.get_executor(), options);
    ASSERT_TRUE(child);
    EXPECT_GT(child->pid(), 0u);
    ASSERT_TRUE(child->kill());
    auto code = test::run_coroutine(io, [&]() -> asio::awaitable<std::int32_t> {
        co_return co_await child->async_wait_exit(asio::use_awaitable);
    }());
    EXPECT_EQ(code, killed_exit_code);
    EXPECT_EQ(child->exit_code(), killed_exit_code);
}

} // namespace
} // namespace brindle::platform
