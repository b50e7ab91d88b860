#include "platform/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace brindle::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw && *raw) out = std::filesystem::path(raw);
    // Freed on failure too: the shell may hand back a buffer either way.
    CoTaskMemFree(raw);
    return out;
}

} // namespace

std::optional<std::filesystem::path> local_app_data_dir() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> profile_dir() { return known_folder(FOLDERID_Profile); }

} // namespace brindle::platform
