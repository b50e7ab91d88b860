#pragma once
// The product home and the installer's own locations in it.

#include <filesystem>

#include "base/error.hpp"

namespace brindle::paths {

// BRINDLE_HOME when set, valid Unicode and not blank (not trimmed); else the local application
// data folder joined with "BrindleAgent"; else the profile folder joined with ".brindle-agent";
// else ".brindle-agent". Always absolute: a relative value is taken against the working folder.
// Recomputed at every call.
std::filesystem::path resolve_home();
// Creates the home private to the user, or refuses one that another user owns or every user may
// write in ("cannot use the product home {}" and the reason). Called before anything is written
// there.
Result<void> prepare_home();
std::filesystem::path log_dir();
std::filesystem::path log_file_path();

// Copies the running executable to the staged updater path in the home, unless it already runs
// from there. Returns the first operating-system error unchanged.
Result<void> copy_installer_to_home();

} // namespace brindle::paths
