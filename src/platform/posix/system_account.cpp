#include "platform/system_account.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace brindle::platform {
namespace {

std::filesystem::path comparable(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(p, ec);
    return (ec ? p : c).lexically_normal();
}

} // namespace

bool runs_as_system_account() {
    if (::geteuid() != 0) return false;
    const char* home = std::getenv("HOME");
    // Without HOME the home is the password database's, which is root's own.
    if (!home || !*home) return false;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(0, &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_dir || !*pw.pw_dir)
        return false; // nothing to compare with: not refused on a guess
    auto a = comparable(home), b = comparable(pw.pw_dir);
    // "/root/" and "/root" are one folder.
    if (!a.has_filename()) a = a.parent_path();
    if (!b.has_filename()) b = b.parent_path();
    return a != b;
}

} // namespace brindle::platform
