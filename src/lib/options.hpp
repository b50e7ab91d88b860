#pragma once
// Start-up options read from the command line after the program path. Matching is exact and
// case-sensitive on the whole argument; order and repetition do not matter; anything else is
// ignored.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/run_mode.hpp"

namespace brindle::app {

enum class ProgressFormat { Text, Json };

struct StartupOptions {
    bool update = false;      // "--update"
    bool force_setup = false; // "--repair" or "--reinstall"; logged only
    // The whole command line after the program path (update mode reads its branch from it).
    std::vector<std::optional<std::string>> args;

    bool help = false;       // "--help"
    bool version = false;    // "--version"
    bool unattended = false; // "--unattended": no window, the run starts at once
    ProgressFormat progress = ProgressFormat::Text; // "--progress=text" or "--progress=json"
    bool no_desktop = false;                         // "--no-desktop"
    std::optional<bool> launch;                      // "--launch" true, "--no-launch" false
    // "--log <path>" or "--log=<path>": a second copy of the log (the home's log stays).
    std::optional<std::string> log_path;
    bool allow_system = false; // "--allow-system": run even as the system account
    // Set when the options contradict each other or a value is not one of the allowed ones.
    std::optional<std::string> usage_error;

    RunMode mode() const { return update ? RunMode::Update : RunMode::Install; }
    // Unattended: an install starts the desktop app only when asked to, an update unless asked
    // not to.
    bool launch_at_end() const { return launch.value_or(update); }
};

StartupOptions parse_startup_options(std::span<const std::optional<std::string>> args);

} // namespace brindle::app
