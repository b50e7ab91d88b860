#pragma once
// Finding the installed desktop application and starting it as an independent process; on
// success the setup program ends shortly afterwards.

#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "base/error.hpp"

namespace brindle::bootstrap {

// The first desktop build that exists under <install root>/apps/desktop/release, or an error
// that names the release folder.
Result<std::filesystem::path> find_desktop_app(const std::filesystem::path& install_root);

// Starts the desktop application detached (no console, working directory its own folder), then
// after `exit_delay` asks the application to end with exit code 0. Failures leave the setup
// program running.
boost::asio::awaitable<Result<>> launch_desktop(
    AppHandle& app, std::filesystem::path install_root,
    std::chrono::milliseconds exit_delay = std::chrono::milliseconds(150));

} // namespace brindle::bootstrap
