/*
 * Reports whether the current process runs as the LocalSystem account by reading its token's user
 * SID, and answers false whenever the token or its user cannot be read.
 */
#include "platform/system_account.hpp"

#include <windows.h>

#include <vector>

#include "platform/win/handle.hpp"

namespace brindle::platform {

bool runs_as_system_account() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    win::Handle token(raw);
    DWORD size = 0;
    // This first call passes no buffer only to learn the size it needs; a size left at zero means
    // the query itself failed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<unsigned char> buf(size);
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return false;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
    return IsWellKnownSid(user->User.Sid, WinLocalSystemSid) != FALSE;
}

} // namespace brindle::platform
