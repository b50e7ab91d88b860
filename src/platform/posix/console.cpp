#include "platform/console.hpp"

#include <csignal>

namespace brindle::platform {

void attach_parent_console() {
    // A reader that goes away (`| head`, a closed tool) must not end a run half way: writes then
    // fail instead.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<int> interrupt_signals() { return {SIGINT, SIGTERM}; }

} // namespace brindle::platform
