#pragma once
// Clock readings the runs report: stage durations and wall-clock seconds.

#include <chrono>
#include <cstdint>

namespace brindle {

// Whole milliseconds on the steady clock since `since`.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Seconds since 1970 from the system clock; 0 before 1970.
inline std::uint64_t unix_seconds_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

} // namespace brindle
