#pragma once
// Which system this build is for, as a constant that portable code can choose by.

namespace brindle::platform {

#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

} // namespace brindle::platform
