/*
 * Takes a non-waiting file lock in the product home so that only one install runs there at a time.
 * The "already held" case gets its own error category, so callers can tell it apart from I/O
 * failures through is_install_locked.
 */
#include "bootstrap/install_lock.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "paths/locations.hpp"

namespace brindle::bootstrap {
namespace fs = std::filesystem;

const std::error_category& install_lock_category() {
    class Category final : public std::error_category {
    public:
        const char* name() const noexcept override { return "install lock"; }
        std::string message(int code) const override {
            return code == static_cast<int>(InstallLockErrc::held) ? "another install holds the install lock"
                                                                   : "unknown install lock error";
        }
    };
    // A function-local static gives one category object per process, and error codes compare by
    // category identity.
    static const Category category;
    return category;
}

bool is_install_locked(const Error& e) { return e.code() == std::error_code(InstallLockErrc::held); }

Result<platform::FileLock> lock_install(const fs::path& home) {
    const fs::path file = paths::install_lock(home);
    auto context = [&] { return fmt::format("could not lock the install {}", path_to_utf8(file)); };
    if (auto made = platform::create_directories(home); !made) return fail(std::move(made.error()).context(context()));
    auto lock = platform::FileLock::try_acquire(file);
    if (!lock) return fail(std::move(lock.error()).context(context()));
    // An acquire that succeeds but yields no lock means another install holds it. Only this case
    // carries InstallLockErrc::held.
    if (!*lock) return fail(Error(std::string(install_running_message), InstallLockErrc::held));
    return std::move(**lock);
}

} // namespace brindle::bootstrap
