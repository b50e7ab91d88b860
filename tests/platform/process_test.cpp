#include "platform/process.hpp"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "platform/process_query.hpp"
#include "powershell/stream_child.hpp"
#include "support/co_run.hpp"
#include "support/helper_processes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct RunResult {
    std::string out;
    std::string err;
    std::int32_t exit_code = 0;
};

RunResult run(const SpawnOptions& options) {
    asio::io_context io;
    auto child = ChildProcess::spawn(io.get_executor(), options);
    EXPECT_TRUE(child) << child.error().chain();
    if (!child) return {};
    RunResult r;
    powershell::LineSink out = [&](std::string_view l) { (r.out += l) += '\n'; };
    powershell::LineSink err = [&](std::string_view l) { (r.err += l) += '\n'; };
    auto outcome = test::co_run(io, powershell::stream_child(*child, out, err, nullptr, {}));
    EXPECT_TRUE(outcome);
    if (outcome) r.exit_code = outcome->exit_code;
    return r;
}

const fs::path helper = BRINDLE_HELPER_CHILD;

TEST(ChildProcess, GetsArgumentsWorkingFolderEnvironmentAndNullInput) {
    test::TempDir dir;
    test::ScopedEnv env("BRINDLE_PROCESS_TEST", "ours");
    env.set("BRINDLE_PROCESS_KEPT", "kept");
    // Found on PATH by its bare name.
    env.set("PATH", path_to_utf8(helper.parent_path()));
    // Each argument must come back as it was sent, whatever the system's command-line rules.
    const std::vector<std::string> args{
        "one arg", "", "two  spaces", "q\"uote", "\"", "back\\slash", "trailing\\", "trailing \\\\", "\\\"",
        "tab\there", "caf\u00E9 \u20AC \U0001F600", "-Stage", "a=b;c"};
    SpawnOptions options;
    options.program = helper.filename().replace_extension();
    options.args = {"cwd", "env=BRINDLE_PROCESS_TEST", "env=BRINDLE_PROCESS_KEPT", "stdin", "args"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.working_dir = dir.path();
    options.env = {{"BRINDLE_PROCESS_TEST", "theirs"}};
    auto r = run(options);
    std::string expected = path_to_utf8(dir.path()) + "\ntheirs\nkept\n0\n";
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ChildProcess, ReportsWhyItCouldNotStart) {
    asio::io_context io;
    test::TempDir dir;
#ifdef _WIN32
    const std::error_code not_found(ERROR_FILE_NOT_FOUND, std::system_category());
#else
    const std::error_code not_found(ENOENT, std::system_category());
#endif
    SpawnOptions missing;
    missing.program = dir / "no-such-program";
    auto child = ChildProcess::spawn(io.get_executor(), missing);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().chain(), os_error_text(not_found));

    SpawnOptions bad_dir;
    bad_dir.program = helper;
    bad_dir.working_dir = dir / "missing";
    EXPECT_FALSE(ChildProcess::spawn(io.get_executor(), bad_dir));
}

TEST(ChildProcess, KillEndsTheChildWithExitCodeOne) {
    asio::io_context io;
    SpawnOptions options;
    options.program = helper;
    options.args = {"sleep=30000"};
    auto child = ChildProcess::spawn(io.get_executor(), options);
    ASSERT_TRUE(child);
    EXPECT_GT(child->pid(), 0u);
    ASSERT_TRUE(child->kill());
    auto code = test::co_run(io, [&]() -> asio::awaitable<std::int32_t> {
        co_return co_await child->async_wait_exit(asio::use_awaitable);
    }());
    EXPECT_EQ(code, killed_exit_code);
    EXPECT_EQ(child->exit_code(), killed_exit_code);
    // Killing what has ended is no failure.
    EXPECT_TRUE(child->kill());
}

// The force-kill of a process seen in a snapshot: an id whose start time is not the one the
// snapshot saw belongs to another process by now and is left alone.
TEST(KillProcess, EndsOnlyTheProcessThatStartedWhenTheSnapshotSaw) {
    test::HelperProcesses helpers;
    auto i = helpers.start(BRINDLE_HELPER_SLEEPER, {});
    ASSERT_TRUE(i);
    const auto pid = helpers.pid(*i);
    const auto started = process_start_time_ms(pid);
    ASSERT_TRUE(started);
    EXPECT_FALSE(kill_process(pid, *started + 5000));
    EXPECT_FALSE(kill_process(pid, *started - 5000));
    EXPECT_TRUE(process_is_running(pid));
    EXPECT_TRUE(kill_process(pid, started));
    EXPECT_TRUE(helpers.wait_one(*i, std::chrono::seconds(30)));
}

TEST(ChildProcess, FindsExecutablesSpelledAsTheFolderListsThem) {
    test::TempDir dir;
    test::write_file(dir / "Tool.exe", "");
    fs::permissions(dir / "Tool.exe", fs::perms::owner_all);
    fs::create_directories(dir / "folder.exe");
    EXPECT_EQ(executable_in_dir(dir.path(), "Tool.exe"), dir / "Tool.exe");
    EXPECT_EQ(executable_in_dir(dir.path(), "folder.exe"), std::nullopt);
    EXPECT_EQ(executable_in_dir(dir.path(), "missing.exe"), std::nullopt);
#ifdef _WIN32
    EXPECT_EQ(executable_in_dir(dir.path(), "tool.EXE"), dir / "Tool.exe");
    EXPECT_EQ(executable_in_dir(dir.path(), "*.exe"), std::nullopt);
#else
    test::write_file(dir / "plain", "");
    EXPECT_EQ(executable_in_dir(dir.path(), "plain"), std::nullopt);
#endif
}

} // namespace
} // namespace brindle::platform
