#pragma once
// The user's known folders. Windows asks the shell (FOLDERID_LocalAppData, FOLDERID_Profile);
// POSIX maps them onto the XDG data folder and the home directory.

#include <filesystem>
#include <optional>

namespace brindle::platform {

// Per-user local application data: FOLDERID_LocalAppData; POSIX: $XDG_DATA_HOME when set and
// absolute, else $HOME/.local/share (no answer without a home).
std::optional<std::filesystem::path> local_app_data_dir();

// The user's profile folder: FOLDERID_Profile; POSIX: $HOME, else the password-database entry.
std::optional<std::filesystem::path> profile_dir();

} // namespace brindle::platform
