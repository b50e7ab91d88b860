#pragma once
// The install-mode commands: start_bootstrap, cancel_bootstrap, get_bootstrap_status, and the
// bootstrap task that start_bootstrap leaves running.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "bootstrap/args.hpp"
#include "bootstrap/record.hpp"
#include "base/app_handle.hpp"
#include "bootstrap/state.hpp"
#include "shell/commands.hpp"

namespace brindle::bootstrap {

// The run itself: ends with the installed agent directory or an error, and sends its own events.
// The channel is the receiving end of the cancel requests.
using BootstrapRun = std::function<boost::asio::awaitable<Result<std::string>>(
    AppHandle& app, StartBootstrapArgs args, std::shared_ptr<CancelChannel> cancel)>;

inline constexpr std::string_view already_running_message = "Bootstrap is already running";

// Fails with "Bootstrap is already running" while a run is going; otherwise stores a fresh
// record and starts the bootstrap task on the current executor.
boost::asio::awaitable<Result<void>> start_bootstrap(AppHandle& app, std::shared_ptr<BootstrapState> state,
                                                     StartBootstrapArgs args, BootstrapRun run);
// Puts a request into the cancel channel when there is room; never fails.
boost::asio::awaitable<void> cancel_bootstrap(std::shared_ptr<BootstrapState> state);
boost::asio::awaitable<BootstrapStatus> get_bootstrap_status(std::shared_ptr<BootstrapState> state);

// The body of the task: awaits the run and records its outcome.
boost::asio::awaitable<void> bootstrap_task(AppHandle& app, std::shared_ptr<BootstrapState> state, StartBootstrapArgs args,
                                            std::shared_ptr<CancelChannel> cancel, BootstrapRun run);

void add_bootstrap_commands(shell::CommandTable& table, std::shared_ptr<BootstrapState> state, AppHandle& app,
                            BootstrapRun run);

} // namespace brindle::bootstrap
