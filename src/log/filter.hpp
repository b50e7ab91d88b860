#pragma once
// The directive filter read from BRINDLE_BOOTSTRAP_LOG.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/level.hpp"

namespace brindle::log {

class Filter {
public:
    struct Directive {
        std::string target; // empty: every target
        Level level;
    };

    // unset (nullopt) -> "info"; "" -> no directive, nothing passes; otherwise comma-separated
    // directives, and any piece that does not parse makes the whole value fall back to "info".
    static Filter from_env_value(const std::optional<std::string>& value);
    // Parses a directive list strictly; nullopt when any piece is invalid.
    static std::optional<Filter> parse(std::string_view spec);

    // The most specific directive whose target is a prefix of this target decides.
    bool allows(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_; // longest target first
    Level max_ = Level::Off; // the most verbose level any directive lets through (a cheap pre-check)
};

} // namespace brindle::log
