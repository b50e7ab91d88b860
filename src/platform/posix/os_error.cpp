/*
 * Turns errno into system-category error codes and answers the text and file-exists checks for
 * them.
 */
#include "platform/os_error.hpp"

#include <cerrno>

namespace brindle::platform {

std::string os_error_text(std::error_code code) { return code.message(); }

std::error_code last_os_error_code() { return {errno, std::system_category()}; }

bool is_already_exists(std::error_code code) { return code == std::errc::file_exists; }

} // namespace brindle::platform
