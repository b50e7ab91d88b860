#pragma once
// Start-up before the window: the log, and the record of the options the program was given.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "lib/options.hpp"
#include "platform/fs.hpp"

namespace brindle::app {

// Makes sure of the product home before anything is written there (paths::prepare_home). When it
// cannot be used, writes "brindle-setup: {:#}" to standard error (and shows it when the program
// has a window to run) and answers the exit code.
std::optional<int> refuse_unusable_home(const StartupOptions& options);

// Writes a start-up refusal to standard error (and shows it when the program has a window to
// run; an unattended run never opens one) and answers `code`.
int refuse_start(const StartupOptions& options, std::string_view line, int code);

// As the system account a per-user install would land in that account's profile: refused with
// its own exit code unless --allow-system says the operator means it. `runs_as_system` is
// asked only when that matters (platform::runs_as_system_account; tests pass their own).
std::optional<int> refuse_system_account(const StartupOptions& options, const std::function<bool()>& runs_as_system);
// The refusal's text, without the program name and newline.
std::string system_account_refusal_text();

// Opens the file --log names for appending (its missing folders made), before anything is
// logged: a copy that cannot be written is refused rather than silently missing.
Result<std::optional<platform::File>> open_log_copy(const StartupOptions& options);

// Creates the log folder and installs the logger on it, with the --log copy when there is one.
// On failure writes "[brindle-setup] could not create log dir {}: {}" to standard error and
// leaves the process without a log but the copy.
void prepare_logging(std::optional<platform::File> copy = std::nullopt);

// Writes the "Brindle installer starting" record.
void log_startup_options(const StartupOptions& options);
// Reads the options and writes that record.
StartupOptions read_startup_options(const std::vector<std::optional<std::string>>& args);

} // namespace brindle::app
