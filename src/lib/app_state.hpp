#pragma once
// The application state every command reaches: the install commands' shared slot and the run
// mode. Held by shared pointer so a command's background task keeps it alive.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "bootstrap/state.hpp"
#include "lib/run_mode.hpp"

namespace brindle::app {

class AppState {
public:
    AppState(const boost::asio::any_io_executor& ex, RunMode mode) : bootstrap(ex), mode_(mode) {}

    RunMode mode() const { return mode_; }

    bootstrap::BootstrapState bootstrap;

private:
    const RunMode mode_;
};

// The install commands' part of the state, sharing its lifetime.
inline std::shared_ptr<bootstrap::BootstrapState> bootstrap_state(const std::shared_ptr<AppState>& state) {
    return {state, &state->bootstrap};
}

} // namespace brindle::app
