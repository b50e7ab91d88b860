#pragma once
// Log levels and their names.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindle::log {

// Ordered from least to most verbose; a filter level lets through everything at or below it.
enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// "error", "warn", "info", "debug", "trace" or "off", any letter case.
std::optional<Level> parse_level(std::string_view word);
// Upper-case name right-aligned in five columns: "ERROR", " WARN", " INFO", "DEBUG", "TRACE".
std::string_view level_column(Level level);

} // namespace brindle::log
