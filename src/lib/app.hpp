#pragma once
// Builds the window shell with the app state, the command table and the setup hook, and runs it.

#include "bootstrap/commands.hpp"
#include "lib/options.hpp"

namespace brindle::app {

inline constexpr std::string_view fatal_message = "error while running Brindle Agent Setup";

// Returns the process exit code. When the shell cannot start, writes
// "error while running Brindle Agent Setup: {error}" to standard error and returns non-zero.
int run_app(const StartupOptions& options, bootstrap::BootstrapRun bootstrap_run);

} // namespace brindle::app
