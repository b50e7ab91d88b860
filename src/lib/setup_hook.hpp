#pragma once
// What start-up does once the window exists: show it.

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace brindle::app {

// Shows the window `main`. A missing window or a failure to show it is logged, never returned,
// so start-up goes on either way.
Result<void> show_main_window(shell::Windows& windows);

} // namespace brindle::app
