#pragma once
// Start-up before the window: the log, and the record of the options the program was given.

#include <optional>
#include <string>
#include <vector>

#include "lib/options.hpp"

namespace brindle::app {

// Makes sure of the product home before anything is written there (paths::prepare_home). When it
// cannot be used, writes "brindle-setup: {:#}" to standard error (and shows it when the program
// has a window to run) and answers the exit code.
std::optional<int> refuse_unusable_home(const StartupOptions& options);

// Creates the log folder and installs the logger on it. On failure writes
// "[brindle-setup] could not create log dir {}: {}" to standard error and leaves the process
// without a log.
void prepare_logging();

// Writes the "Brindle installer starting" record.
void log_startup_options(const StartupOptions& options);
// Reads the options and writes that record.
StartupOptions read_startup_options(const std::vector<std::optional<std::string>>& args);

} // namespace brindle::app
