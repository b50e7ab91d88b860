/*
 * Opens a folder or a URL with the shell's "open" verb. open_folder first checks that the path
 * exists and is a directory, so a file path fails with ERROR_DIRECTORY instead of being launched.
 */
#include "platform/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/win/wide.hpp"

namespace brindle::platform {
namespace {

Result<void> shell_open(const std::wstring& target) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error dialog of the shell's own: the caller shows the failure.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The failure is read from the thread's last error, which ShellExecuteExW sets.
    if (!ShellExecuteExW(&info)) return fail(Error::last_os_error());
    return {};
}

} // namespace

Result<void> open_folder(const std::filesystem::path& folder) {
    DWORD attrs = GetFileAttributesW(folder.c_str());
    // A missing or unreadable path fails with the error from the attribute lookup.
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail(Error::last_os_error());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return fail(Error::os({ERROR_DIRECTORY, std::system_category()}));
    return shell_open(folder.native());
}

Result<void> open_url(std::string_view url) { return shell_open(win::widen(url)); }

} // namespace brindle::platform
