#pragma once
// Runs without a window: --help, --version and usage errors answered on the console, and the
// unattended install or update, reporting to the console, ending with an exit code a deployment
// tool can act on.

#include <optional>
#include <string>

#include "bootstrap/commands.hpp"
#include "lib/options.hpp"

namespace brindle::app {

namespace exit_code {
inline constexpr int success = 0;
inline constexpr int run_failed = 1;
inline constexpr int bad_usage = 2;
inline constexpr int claim_held = 3;
inline constexpr int system_account = 4;
inline constexpr int interrupted = 130;
} // namespace exit_code

std::string usage_text();
std::string version_text();

// --help, --version or a usage error: writes the answer and returns the exit code. Nothing when
// the options ask for a run.
std::optional<int> answer_without_running(const StartupOptions& options);

// The install run (or with --update the update run) at once, its events on standard output in
// the chosen format. Returns the exit code.
int run_unattended(const StartupOptions& options, bootstrap::BootstrapRun bootstrap_run);

} // namespace brindle::app
