// The system-error constructors of Error live here, beside the system's own error texts.
#include "platform/os_error.hpp"

#include "base/error.hpp"

namespace brindle {

Error Error::os(std::error_code code) {
    Error e(platform::os_error_text(code));
    e.code_ = code;
    return e;
}

Error Error::last_os_error() { return os(platform::last_os_error_code()); }

} // namespace brindle
