/*
 * Maps level words to Level values by a case-insensitive scan of six names, and maps levels to the
 * fixed-width column written into each log line.
 */
#include "log/level.hpp"

#include <array>

#include "base/text.hpp"

namespace brindle::log {

std::optional<Level> parse_level(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, Level>, 6> names{{
        {"error", Level::Error},
        {"warn", Level::Warn},
        {"info", Level::Info},
        {"debug", Level::Debug},
        {"trace", Level::Trace},
        {"off", Level::Off},
    }};
    for (const auto& [name, level] : names) {
        if (ascii_iequals(word, name)) return level;
    }
    return std::nullopt;
}

std::string_view level_column(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
    }
    // Off, and any value outside the enumerators, ends here, which keeps the column five
    // characters wide.
    return "  OFF";
}

} // namespace brindle::log
