#pragma once
// Finding the installed desktop application and starting it as an independent process; on
// success the setup program ends shortly afterwards.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"

namespace brindle {

// The first desktop build that exists under <install root>/apps/desktop/release, or the error
// text that names the release folder.
std::expected<std::filesystem::path, std::string> find_desktop_app(const std::filesystem::path& install_root);

// Starts the desktop application detached (no console, working directory its own folder), then
// after `exit_delay` asks the application to end with exit code 0. Failures come back as text
// and leave the setup program running.
boost::asio::awaitable<std::expected<void, std::string>> launch_desktop(
    AppHandle& app, std::filesystem::path install_root,
    std::chrono::milliseconds exit_delay = std::chrono::milliseconds(150));

} // namespace brindle
