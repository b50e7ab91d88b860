#pragma once
// Whole-file writes and the temporary files beside them.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace brindle::install_script {

// Writes the bytes to a file (created or truncated), flushes them to the disk and closes it.
Result<void> write_whole_file(const std::filesystem::path& p, std::string_view bytes);

// Deletes a file; a directory at the path is left alone. Failures are ignored.
void remove_file_quietly(const std::filesystem::path& p);

// The path with ".tmp" appended to its extension ("install-main.ps1" -> "install-main.ps1.tmp");
// a path without an extension gets "tmp.tmp".
std::filesystem::path temp_path_beside(const std::filesystem::path& p);

} // namespace brindle::install_script
