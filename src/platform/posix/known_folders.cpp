/*
 * Finds the current user's home and per-user data folders from environment variables, falling back
 * to the password database for the home.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brindle::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    // Empty counts as unset.
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

std::optional<std::filesystem::path> passwd_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers zero or less when there is no fixed limit; 16384 bytes is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_dir ||
        !*pw.pw_dir)
        return std::nullopt;
    return std::filesystem::path(pw.pw_dir);
}

} // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
    // A relative XDG_DATA_HOME is ignored, so HOME=/home/a gives /home/a/.local/share.
    if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return xdg;
    if (auto home = env_path("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> profile_dir() {
    if (auto home = env_path("HOME")) return home;
    return passwd_home();
}

} // namespace brindle::platform
