#pragma once
// Paths that come from outside (environment, page arguments) may be relative to the program's
// working folder, which a child does not share: they are made absolute where they enter.

#include <filesystem>
#include <system_error>

namespace brindle {

// The path against the current working folder; as given when that cannot be read.
inline std::filesystem::path absolute_path(const std::filesystem::path& p) {
    if (p.empty() || p.is_absolute()) return p;
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? p : abs;
}

} // namespace brindle
