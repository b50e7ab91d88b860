#pragma once
// What the install commands share: the bootstrap record slot behind its lock. Held by shared
// pointer so that a command's background task keeps it alive.

#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "base/async_mutex.hpp"
#include "bootstrap/record.hpp"

namespace brindle::bootstrap {

struct BootstrapState {
    explicit BootstrapState(const boost::asio::any_io_executor& ex) : lock(ex) {}

    // Held only for short reads and writes of `record`, never across a run.
    AsyncMutex lock;
    std::optional<BootstrapRecord> record; // guarded by lock
};

} // namespace brindle::bootstrap
