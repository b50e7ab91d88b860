/*
 * When the window is lost for good, an install is cancelled on the runtime executor and then ended
 * with exit code 1. An update only logs a warning and keeps running. Both show the fatal-error
 * box.
 */
#include "lib/window_lost.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "bootstrap/commands.hpp"
#include "lib/app.hpp"
#include "log/logger.hpp"
#include "platform/fatal_error.hpp"

namespace brindle::app {

void window_lost(AppHandle& app, const std::shared_ptr<AppState>& state, const boost::asio::any_io_executor& runtime,
                 const Error& error) {
    const bool install = state->mode() == RunMode::Install;
    if (install) {
        // The cancel coroutine runs detached: a failure reaches this handler as an exception and
        // is only logged.
        boost::asio::co_spawn(runtime, bootstrap::cancel_bootstrap(bootstrap_state(state)), [](std::exception_ptr e) {
            if (e) log::error(log::target::lib, "cancelling the install after the window was lost failed");
        });
    } else {
        log::warn(log::target::lib, "the update goes on without its window");
    }
    platform::show_fatal_error("Brindle Agent Setup", fmt::format("{}: {:#}\n", fatal_message, error));
    // The exit is requested only after show_fatal_error has returned.
    if (install) app.request_exit(1);
}

} // namespace brindle::app
