#include "platform/dll_search.hpp"

#include <windows.h>

namespace brindle::platform {

// SetDefaultDllDirectories: LoadLibrary and LoadLibraryEx without search flags then search only
// the given directories (Windows 8, and Windows 7 with KB2533623). Where it is missing the
// process keeps the standard search; taking it from kernel32 at run time keeps the program
// starting there.
void restrict_dll_search() {
    using SetDefault = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set_default = reinterpret_cast<SetDefault>(
        reinterpret_cast<void*>(kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr));
    if (set_default) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The current folder out of the search of anything that still uses the old order.
    SetDllDirectoryW(L"");
}

} // namespace brindle::platform
