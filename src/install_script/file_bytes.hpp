#pragma once
// The temporary file beside a cached script.

#include <filesystem>

namespace brindle::install_script {

// The path with ".tmp" appended to its extension ("install-main.ps1" -> "install-main.ps1.tmp");
// a path without an extension gets "tmp.tmp".
std::filesystem::path temp_path_beside(const std::filesystem::path& p);

} // namespace brindle::install_script
