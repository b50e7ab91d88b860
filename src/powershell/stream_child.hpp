#pragma once
// The one supervision for every child whose output is shown to the user: a pump per pipe reads
// it line by line while, beside them, the exit and the cancel request are awaited (coroutines
// joined with the awaitable operators). A cancelled child is killed with everything it started,
// and after the exit (or kill) the pipes are drained for a bounded time only, since a
// descendant of the child may hold them open. A supervision dropped before it returned (its
// runtime shut down) kills the child's tree as well.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "log/logger.hpp"
#include "platform/process.hpp"
#include "powershell/output_line.hpp"

namespace brindle::powershell {

// Receives one decoded line, without its line terminator; a line longer than shown_line_limit
// bytes arrives cut, with the cut mark (output_line.hpp).
using LineSink = std::function<void(std::string_view line)>;

inline constexpr std::size_t read_buffer_size = 8192;
inline constexpr std::chrono::seconds drain_limit{20};

struct StreamOutcome {
    std::int32_t exit_code = 0;
    bool cancelled = false;
    bool gave_up = false;
};

struct StreamChildOptions {
    // Reported (log record and stderr sink) when the drain is abandoned.
    std::string give_up_notice;
    // The log target of the give-up record.
    std::string_view give_up_target = log::target::powershell;
    std::chrono::steady_clock::duration drain_limit = powershell::drain_limit;
    // When set, receives every stdout line just before the stdout sink: whole when it is at most
    // kept_line_limit bytes long, where the sinks see lines cut at shown_line_limit (a longer
    // line arrives here as the sinks see it). For a search that must see long lines whole.
    LineSink whole_stdout = {};
};

// The notice for a drain given up after limit (in whole seconds); who names the child.
std::string give_up_notice(std::string_view who, std::chrono::seconds limit);
// The install script's.
inline std::string install_script_give_up_notice(std::chrono::seconds limit = drain_limit) {
    return give_up_notice("install script", limit);
}

// Supervises a child started with both pipes until it has ended. cancel may be null (a cancel
// request is then never observed); any completion of a receive on it counts as a request, and
// a request taken while it is not being watched is put back. The sinks run on this coroutine's
// executor, one at a time. That executor must not run its handlers concurrently (one thread, or
// a strand).
boost::asio::awaitable<Result<StreamOutcome>> stream_child(platform::ChildProcess& child, const LineSink& on_stdout,
                                                           const LineSink& on_stderr, CancelChannel* cancel,
                                                           StreamChildOptions options);

} // namespace brindle::powershell
