#pragma once
// The application's identity, its window and its front-end settings.

#include "shell/config.hpp"

namespace brindle::app {

// Product "Brindle Agent" 0.0.1, identifier "com.brindle.agent.setup", window `main`.
shell::ShellConfig app_config();

} // namespace brindle::app
