#pragma once
// The outcome of script resolution: which file to run and where it came from.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brindle::install_script {

enum class ScriptSource { DevCheckout, Cached, Downloaded };

// "dev checkout" / "cached" / "downloaded"
constexpr std::string_view display_text(ScriptSource source) {
    switch (source) {
    case ScriptSource::DevCheckout: return "dev checkout";
    case ScriptSource::Cached: return "cached";
    case ScriptSource::Downloaded: return "downloaded";
    }
    return "";
}

struct ResolvedScript {
    std::filesystem::path path;
    ScriptSource source;
    // The pins in force as check_pins passed them (a blank one is none); the run hands them on
    // to the script and records them in the completion marker.
    std::optional<std::string> commit_pin;
    std::optional<std::string> branch_pin;
};

// The run's channel for notices shown to the user as log lines.
using ReportLine = std::function<void(std::string_view)>;

} // namespace brindle::install_script

template <>
struct fmt::formatter<brindle::install_script::ScriptSource> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(brindle::install_script::ScriptSource s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(brindle::install_script::display_text(s), ctx);
    }
};
