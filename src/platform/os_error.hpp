#pragma once
// The operating system's own text for an error code.

#include <string>
#include <system_error>

namespace brindle::platform {

std::string os_error_text(std::error_code code);
// errno on POSIX, GetLastError() on Windows.
std::error_code last_os_error_code();
// Whether the code says a file (or a link) is already at the path (EEXIST; ERROR_FILE_EXISTS).
bool is_already_exists(std::error_code code);

} // namespace brindle::platform
