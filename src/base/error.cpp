#include "base/error.hpp"

#include "platform/os_error.hpp"

namespace brindle {

Error Error::os(std::error_code code) {
    Error e(platform::os_error_text(code));
    e.code_ = code;
    return e;
}

Error Error::last_os_error() { return os(platform::last_os_error_code()); }

std::string Error::chain() const {
    std::string out;
    for (const auto& m : chain_) {
        if (!out.empty()) out += ": ";
        out += m;
    }
    return out;
}

} // namespace brindle
