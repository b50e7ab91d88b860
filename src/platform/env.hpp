#pragma once
// Environment variables as UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace brindle::platform {

// The variable's value; nullopt when it is unset or not valid Unicode.
std::optional<std::string> env_utf8(std::string_view name);

// Whether the variable is set at all (whatever its value).
bool env_is_set(std::string_view name);

} // namespace brindle::platform
