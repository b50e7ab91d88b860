#include "platform/process_query.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <map>

#include "platform/win/wide.hpp"

namespace brindle::platform {

std::uint32_t current_pid() { return GetCurrentProcessId(); }

bool process_is_running(std::uint32_t pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    DWORD code = 0;
    bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

std::optional<std::vector<ProcessImage>> process_images() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<ProcessImage> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::wstring buffer(32768, L'\0');
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!h) continue;
        DWORD size = static_cast<DWORD>(buffer.size());
        BOOL queried = QueryFullProcessImageNameW(h, 0, buffer.data(), &size);
        CloseHandle(h);
        if (!queried) continue;
        auto path = win::narrow(std::wstring_view(buffer.data(), size));
        if (!path) continue;
        out.push_back({entry.th32ProcessID, std::move(*path)});
    }
    CloseHandle(snap);
    return out;
}

void kill_process_tree(std::uint32_t pid) {
    // taskkill /F /T /PID <id>, output discarded, waited for; its outcome does not matter.
    std::wstring cmd = L"taskkill /F /T /PID " + std::to_wstring(pid);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (nul != INVALID_HANDLE_VALUE) SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (nul != INVALID_HANDLE_VALUE) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = nul;
    }
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
}

bool file_is_held(const std::filesystem::path& p) {
    if (GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
}

} // namespace brindle::platform
