#pragma once
// The application state every command reaches: the bootstrap record slot behind the bootstrap
// lock, and the run mode. Held by shared pointer so a command's background task keeps it alive.

#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "bootstrap/record.hpp"
#include "lib/async_mutex.hpp"
#include "lib/run_mode.hpp"

namespace brindle {

class AppState {
public:
    AppState(const boost::asio::any_io_executor& ex, RunMode mode) : bootstrap_lock(ex), mode_(mode) {}

    RunMode mode() const { return mode_; }

    // Held only for short reads and writes of `bootstrap`, never across a run.
    AsyncMutex bootstrap_lock;
    std::optional<BootstrapRecord> bootstrap; // guarded by bootstrap_lock

private:
    const RunMode mode_;
};

} // namespace brindle
