#pragma once
// Start-up options read from the command line after the program path. Matching is exact and
// case-sensitive on the whole argument; order and repetition do not matter.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/run_mode.hpp"

namespace brindle {

struct StartupOptions {
    bool update = false;      // "--update"
    bool force_setup = false; // "--repair" or "--reinstall"; logged only
    // The whole command line after the program path (update mode reads its branch from it).
    std::vector<std::optional<std::string>> args;

    RunMode mode() const { return update ? RunMode::Update : RunMode::Install; }
};

StartupOptions parse_startup_options(std::span<const std::optional<std::string>> args);

} // namespace brindle
