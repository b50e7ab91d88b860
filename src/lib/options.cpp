#include "lib/options.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "update/update_run.hpp"

namespace brindle::app {

namespace {

constexpr std::string_view progress_prefix = "--progress=";
constexpr std::string_view log_prefix = "--log=";

// The value of "--log <path>" at `i`, or of "--log=<path>"; nothing when `i` is neither. A value
// that is missing, empty or reads as an option is a usage error rather than a file name.
std::optional<Result<std::string>> log_value(std::span<const std::optional<std::string>> args, std::size_t i) {
    const auto& a = args[i];
    std::optional<std::string> value;
    if (*a == "--log") {
        if (i + 1 < args.size() && args[i + 1]) value = *args[i + 1];
    } else if (a->starts_with(log_prefix)) {
        value = a->substr(log_prefix.size());
    } else {
        return std::nullopt;
    }
    if (!value || value->empty()) return fail(std::string("--log needs the path of a file"));
    if (value->starts_with("-")) return fail(fmt::format("--log needs the path of a file, not \"{}\"", *value));
    return *value;
}

} // namespace

StartupOptions parse_startup_options(std::span<const std::optional<std::string>> args) {
    StartupOptions o;
    o.args.assign(args.begin(), args.end());
    bool progress_given = false, launch_given = false, no_launch_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (!a) continue;
        if (*a == "--allow-system") o.allow_system = true;
        if (auto log = log_value(args, i)) {
            if (*log)
                o.log_path = **log;
            else if (!o.usage_error)
                o.usage_error = log->error().message();
        }
        if (*a == "--update") o.update = true;
        if (*a == "--repair" || *a == "--reinstall") o.force_setup = true;
        if (*a == "--help") o.help = true;
        if (*a == "--version") o.version = true;
        if (*a == "--unattended") o.unattended = true;
        if (*a == "--no-desktop") o.no_desktop = true;
        if (*a == "--launch") launch_given = true;
        if (*a == "--no-launch") no_launch_given = true;
        if (a->starts_with(progress_prefix)) {
            auto value = std::string_view(*a).substr(progress_prefix.size());
            progress_given = true;
            if (value == "text")
                o.progress = ProgressFormat::Text;
            else if (value == "json")
                o.progress = ProgressFormat::Json;
            else if (!o.usage_error)
                o.usage_error = fmt::format("unknown progress format \"{}\" (use --progress=text or --progress=json)", value);
        }
    }
    // Without a window there is nowhere else to say it; a window's update run says it there.
    if (o.unattended && !o.usage_error)
        if (auto branch = update::branch_from_args(o.args); !branch) o.usage_error = branch.error().message();
    if (launch_given && no_launch_given && !o.usage_error)
        o.usage_error = "--launch and --no-launch contradict each other";
    if (launch_given) o.launch = true;
    if (no_launch_given) o.launch = false;
    // These only mean something without a window; with one they would be silently dropped.
    if (!o.unattended && !o.usage_error) {
        for (auto [given, name] : {std::pair{progress_given, "--progress"}, std::pair{o.no_desktop, "--no-desktop"},
                                   std::pair{launch_given, "--launch"}, std::pair{no_launch_given, "--no-launch"}})
            if (given) {
                o.usage_error = fmt::format("{} needs --unattended", name);
                break;
            }
    }
    return o;
}

} // namespace brindle::app
