#include "lib/options.hpp"

namespace brindle {

StartupOptions parse_startup_options(std::span<const std::optional<std::string>> args) {
    StartupOptions o;
    o.args.assign(args.begin(), args.end());
    for (const auto& a : args) {
        if (!a) continue;
        if (*a == "--update") o.update = true;
        if (*a == "--repair" || *a == "--reinstall") o.force_setup = true;
    }
    return o;
}

} // namespace brindle
