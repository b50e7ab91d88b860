/*
 * Locates a built desktop executable under the install root, starts it as a detached process, then
 * waits a short delay and asks the application to exit with code 0. launch_desktop calls
 * find_desktop_app first, and any failure there or at spawn returns an error before the exit
 * request is made, so the setup program keeps running.
 */
#include "bootstrap/desktop_launch.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/locations.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace brindle::bootstrap {
namespace fs = std::filesystem;
namespace asio = boost::asio;

Result<fs::path> find_desktop_app(const fs::path& install_root) {
    // Candidates are tried in the order desktop_executables gives them, and the first one that
    // exists is used.
    for (const auto& candidate : paths::desktop_executables(install_root))
        if (platform::something_exists(candidate)) return candidate;
    return failf(
        "Couldn't find a built Brindle Agent desktop at {}. The desktop build step may have been skipped or failed. "
        "Run `brindle-agent desktop` from a terminal to build and launch it.",
        path_to_utf8(paths::desktop_release_dir(install_root)));
}

asio::awaitable<Result<>> launch_desktop(AppHandle& app, fs::path install_root, std::chrono::milliseconds exit_delay) {
    auto exe = find_desktop_app(install_root);
    if (!exe) co_return fail(std::move(exe.error()));
    log::info(log::target::lib, "launching Brindle Agent desktop", {log::Field::display("exe_path", path_to_utf8(*exe))});

    platform::SpawnOptions options;
    options.program = *exe;
    options.working_dir = exe->parent_path();
    options.detached = true;
    {
        auto child = platform::ChildProcess::spawn(co_await asio::this_coro::executor, options);
        if (!child)
            co_return fail(std::move(child.error()).context(fmt::format("failed to launch {}", path_to_utf8(*exe))));
        // Dropping the handle here leaves the desktop application running on its own.
    }

    // The exit request comes only after a successful spawn and the delay (150 ms by default). By
    // then the scope above has already released the child handle.
    asio::steady_timer pause(co_await asio::this_coro::executor, exit_delay);
    co_await pause.async_wait(asio::use_awaitable);
    app.request_exit(0);
    co_return Result<>{};
}

} // namespace brindle::bootstrap
