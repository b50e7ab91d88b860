#pragma once
// What background work needs of the running application: sending events to the front end and
// ending the process. The window shell implements it; tests use a recording fake.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brindle {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends one event (a JSON payload) on a channel to the front end. Callable from any thread;
    // events reach the page in the order they were emitted.
    virtual Result<void> emit(std::string_view channel, std::string payload_json) = 0;
    // Asks the shell to close the window and end the process with this exit code.
    virtual void request_exit(int code) = 0;
};

} // namespace brindle
