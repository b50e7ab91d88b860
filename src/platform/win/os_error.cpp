/*
 * Turns OS error codes into readable text and builds codes from the thread's last error. Only
 * system-category codes go through FormatMessageW; other categories use their own message().
 */
#include "platform/os_error.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

std::string os_error_text(std::error_code code) {
    if (code.category() != std::system_category()) return code.message();
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast of &buf; that buffer is released with LocalFree below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t*>(&buf), 0,
                             nullptr);
    std::string text;
    if (n != 0 && buf) text = path_to_utf8(std::wstring_view(buf, n));
    if (buf) LocalFree(buf);
    // System messages usually end in a line break, which this trim is meant to remove.
    text = std::string(trim_unicode(text));
    // An unknown code yields no text, so for example code 12345 reads "OS error 12345".
    if (text.empty()) return fmt::format("OS error {}", code.value());
    return text;
}

std::error_code last_os_error_code() { return {static_cast<int>(GetLastError()), std::system_category()}; }

bool is_already_exists(std::error_code code) {
    // Both codes count as "already exists", since different calls report the same condition with
    // either one.
    return code.category() == std::system_category() &&
           (code.value() == ERROR_FILE_EXISTS || code.value() == ERROR_ALREADY_EXISTS);
}

} // namespace brindle::platform
