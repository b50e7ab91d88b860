#pragma once
// UTF-8 <-> UTF-16 at the boundary to the Win32 API. The rest of the program speaks UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace brindle::platform::win {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring widen(std::string_view utf8);

// nullopt when the text holds an unpaired surrogate, i.e. is not valid Unicode.
std::optional<std::string> narrow(std::wstring_view utf16);

} // namespace brindle::platform::win
