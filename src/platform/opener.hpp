#pragma once
// The system's default handler for folders and addresses.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace brindle::platform {

// Shows a folder in the file manager. Fails with the opener's own text (for example when the
// folder does not exist); never creates anything.
Result<void> open_folder(const std::filesystem::path& folder);
// Opens a mail link, telephone link or web address with its default handler.
Result<void> open_url(std::string_view url);

} // namespace brindle::platform
