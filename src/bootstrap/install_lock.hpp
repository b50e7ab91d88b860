#pragma once
// One install at a time in a product home: the install holds a lock on a file in the home from
// its start to its end. The system lets go of it when the install ends or its process does,
// however it ends, so a lock left by a process that is gone never stands in the way.

#include <filesystem>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/error.hpp"
#include "platform/fs.hpp"

namespace brindle::bootstrap {

inline constexpr std::string_view install_running_message =
    "Another Brindle Agent Setup is already installing Brindle Agent. Wait for it to finish, or close its window, "
    "then try again.";

enum class InstallLockErrc {
    held = 1, // another install holds the lock
};
const std::error_category& install_lock_category();
inline std::error_code make_error_code(InstallLockErrc e) { return {static_cast<int>(e), install_lock_category()}; }
// Whether the error says another install holds the lock, however it is wrapped.
bool is_install_locked(const Error& e);

// Takes the install lock of the home without waiting; fails with install_running_message (code
// InstallLockErrc::held) while another install holds it, or with the reason it cannot be taken.
Result<platform::FileLock> lock_install(const std::filesystem::path& home);

} // namespace brindle::bootstrap

template <>
struct std::is_error_code_enum<brindle::bootstrap::InstallLockErrc> : std::true_type {};
