/*
 * Parses the comma-separated log directive list and decides whether a record of a given level and
 * target passes. parse keeps the directives longest target first and records the most verbose
 * level. So allows rejects most records with one comparison, and otherwise stops at the first,
 * most specific, prefix match.
 */
#include "log/filter.hpp"

#include <algorithm>

namespace brindle::log {
namespace {

std::string_view trim_ascii(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<Filter> Filter::parse(std::string_view spec) {
    Filter f;
    std::size_t start = 0;
    while (start <= spec.size()) {
        std::size_t comma = spec.find(',', start);
        if (comma == std::string_view::npos) comma = spec.size();
        std::string_view piece = trim_ascii(spec.substr(start, comma - start));
        start = comma + 1;
        // Empty pieces from doubled, leading or trailing commas are skipped. An input with no
        // piece left yields a filter that lets nothing through.
        if (piece.empty()) continue;

        Directive d;
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view target = trim_ascii(piece.substr(0, eq));
            auto level = parse_level(trim_ascii(piece.substr(eq + 1)));
            if (target.empty() || !level) return std::nullopt;
            d = {std::string(target), *level};
        } else if (auto level = parse_level(piece)) {
            d = {std::string(), *level};
        } else {
            // A bare word that is not a level names a target and lets everything through for it:
            // "brindle_bootstrap_lib::paths" means Trace there.
            d = {std::string(piece), Level::Trace};
        }
        // A later directive for the same target replaces an earlier one.
        std::erase_if(f.directives_, [&](const Directive& o) { return o.target == d.target; });
        f.directives_.push_back(std::move(d));
    }
    std::stable_sort(f.directives_.begin(), f.directives_.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    for (const auto& d : f.directives_) f.max_ = std::max(f.max_, d.level);
    return f;
}

Filter Filter::from_env_value(const std::optional<std::string>& value) {
    if (!value) return *parse("info");
    if (auto f = parse(*value)) return *f;
    return *parse("info");
}

bool Filter::allows(Level level, std::string_view target) const {
    if (level > max_ || level == Level::Off) return false;
    for (const auto& d : directives_) {
        // A plain string prefix test. With "info,brindle_bootstrap_lib::paths=debug", Debug passes
        // for the paths target. Debug for brindle_bootstrap_lib falls to the empty target and
        // fails against Info.
        if (target.starts_with(d.target)) return level <= d.level;
    }
    return false;
}

} // namespace brindle::log
