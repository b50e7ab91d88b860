#include "platform/single_instance.hpp"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/win/handle.hpp"

namespace brindle::platform {

namespace {

// Kernel object names allow no backslash after the namespace, so the home is hashed (FNV-1a
// over the lower-cased path: Windows paths ignore case). The name is session-local: each user's
// desktop has its own windows.
std::wstring object_name(const std::filesystem::path& home, const wchar_t* what) {
    std::wstring path = home.lexically_normal().native();
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (!path.empty()) CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    return fmt::format(L"Local\\BrindleAgentSetup.{}.{:016x}", what, hash);
}

struct Held {
    win::Handle mutex;
    win::Handle pid_mapping;
};

// The process id the holder published, 0 when there is none (yet).
DWORD holder_pid(const std::filesystem::path& home) {
    win::Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, object_name(home, L"pid").c_str()));
    if (!mapping) return 0;
    auto* view = static_cast<const DWORD*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(DWORD)));
    if (!view) return 0;
    DWORD pid = *view;
    UnmapViewOfFile(view);
    return pid;
}

// The visible top-level window of a process that no other window owns: its main window.
HWND main_window_of(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found = nullptr;
    } search{pid};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner_pid = 0;
            GetWindowThreadProcessId(h, &owner_pid);
            if (owner_pid != s->pid || !IsWindowVisible(h) || GetWindow(h, GW_OWNER)) return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

std::optional<InstanceLock> take_instance_lock(const std::filesystem::path& home) {
    auto held = std::make_shared<Held>();
    held->mutex = win::Handle(CreateMutexW(nullptr, FALSE, object_name(home, L"instance").c_str()));
    // A mutex that cannot be made is no reason to keep the window from opening.
    if (!held->mutex) return InstanceLock(nullptr);
    if (GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    held->pid_mapping = win::Handle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                                       object_name(home, L"pid").c_str()));
    if (held->pid_mapping) {
        if (auto* view = static_cast<DWORD*>(MapViewOfFile(held->pid_mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(DWORD)))) {
            *view = GetCurrentProcessId();
            UnmapViewOfFile(view);
        }
    }
    return InstanceLock(std::move(held));
}

bool bring_instance_to_front(const std::filesystem::path& home, int wait_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (DWORD pid = holder_pid(home)) {
            if (HWND h = main_window_of(pid)) {
                // This process was just started by the user, so it may hand the foreground on
                // (SetForegroundWindow's rules); ShowWindowAsync does not wait on the other process.
                if (IsIconic(h)) ShowWindowAsync(h, SW_RESTORE);
                SetForegroundWindow(h);
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace brindle::platform
