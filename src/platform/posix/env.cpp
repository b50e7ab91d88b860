#include "platform/env.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace brindle::platform {

std::optional<std::string> env_utf8(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    std::string value(v);
    if (!is_valid_utf8(value)) return std::nullopt;
    return value;
}

bool env_is_set(std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }

} // namespace brindle::platform
