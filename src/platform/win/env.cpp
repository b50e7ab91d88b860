#include "platform/env.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace brindle::platform {

std::optional<std::string> env_utf8(std::string_view name) {
    std::wstring wname = win::widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            // Zero is also the length of a variable that is set and empty.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        // Too small: n is the size needed, terminator included. The value may grow between calls.
        value.resize(n);
    }
}

bool env_is_set(std::string_view name) {
    std::wstring wname = win::widen(name);
    SetLastError(ERROR_SUCCESS);
    wchar_t probe[1];
    DWORD n = GetEnvironmentVariableW(wname.c_str(), probe, 1);
    return n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

} // namespace brindle::platform
