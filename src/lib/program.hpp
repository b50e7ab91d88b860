#pragma once
// The whole program after its command line is read: the answers that need no run, logging, then
// the window or the unattended run, whose installs run the bootstrap with the given options.

#include "bootstrap/run.hpp"

namespace brindle::app {

// Returns the process exit code. The setup program passes the default options; a test build may
// pass others (the journeys run the PowerShell script kind on Linux this way).
int run_program(int argc, char** argv, bootstrap::BootstrapRunOptions run_options = {});

} // namespace brindle::app
