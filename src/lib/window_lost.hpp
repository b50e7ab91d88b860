#pragma once
// What the program does when its window has lost the page for good (on Windows: the webview's
// browser ended and could not be started again), so the user can no longer see or steer the run.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "lib/app_state.hpp"

namespace brindle::app {

// UI thread. Tells the user in the fatal-error box. An install is cancelled as the Cancel button
// does, and the program ends with 1 once the box is closed. An update goes on unattended: it ends
// the program itself when it is done, and its result is in the log.
void window_lost(AppHandle& app, const std::shared_ptr<AppState>& state, const boost::asio::any_io_executor& runtime,
                 const Error& error);

} // namespace brindle::app
