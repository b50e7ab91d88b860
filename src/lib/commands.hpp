#pragma once
// The program's command table: what the front end may call by name.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "bootstrap/commands.hpp"
#include "base/app_handle.hpp"
#include "lib/app_state.hpp"
#include "shell/commands.hpp"

namespace brindle::app {

struct CommandDeps {
    std::shared_ptr<AppState> state;
    AppHandle* app = nullptr;
    bootstrap::BootstrapRun bootstrap_run;
    // Shows a folder in the system file manager (the platform opener unless a test replaces it).
    std::function<Result<void>(const std::filesystem::path&)> open_folder;
    // The program's command line (update mode reads --branch from it).
    std::vector<std::optional<std::string>> command_line;
};

// get_mode, get_tallow_home, get_log_path, open_log_dir, and the bootstrap commands.
shell::CommandTable make_command_table(CommandDeps deps);

} // namespace brindle::app
