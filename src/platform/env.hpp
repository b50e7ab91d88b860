#pragma once
// Environment variables as UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace brindle::platform {

// The variable's value; nullopt when it is unset or not valid Unicode.
std::optional<std::string> env_utf8(std::string_view name);

} // namespace brindle::platform
