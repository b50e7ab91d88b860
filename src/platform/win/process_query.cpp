/*
 * Queries processes by id: whether they run, their start time in Unix milliseconds, the live
 * processes with their image paths, and a snapshot of pid and parent pid pairs. kill_process can
 * require a matching start time, so a pid taken over by a newer process is not ended. file_is_held
 * reports whether a file cannot be opened for reading and writing with all sharing allowed.
 */
#include "platform/process_query.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/win/handle.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

namespace {

using win::Handle;

// 100-ns intervals since 1601 to milliseconds since 1970; nullopt before 1970.
std::optional<std::uint64_t> unix_ms(const FILETIME& ft) {
    constexpr std::uint64_t epoch_1970 = 116444736000000000ull;
    std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (t < epoch_1970) return std::nullopt;
    // There are 10,000 intervals of 100 ns per millisecond, so t = epoch_1970 + 25,000 gives 2 ms,
    // with the remainder truncated.
    return (t - epoch_1970) / 10000;
}

} // namespace

std::uint32_t current_pid() { return GetCurrentProcessId(); }

bool process_is_running(std::uint32_t pid) {
    Handle p{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    // A pid that cannot be opened, because it is gone or access is refused, counts as not running.
    if (!p) return false;
    DWORD code = 0;
    // Running means the exit code still reads STILL_ACTIVE.
    return GetExitCodeProcess(p.get(), &code) && code == STILL_ACTIVE;
}

namespace {

std::optional<std::uint64_t> start_time_ms(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return unix_ms(created);
}

} // namespace

std::optional<std::uint64_t> process_start_time_ms(std::uint32_t pid) {
    Handle p{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (!p) return std::nullopt;
    return start_time_ms(p.get());
}

std::optional<std::vector<ProcessImage>> process_images() {
    Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (!snapshot) return std::nullopt;
    HANDLE snap = snapshot.get();
    std::vector<ProcessImage> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // One buffer of 32,768 wide characters is allocated once and reused for every process.
    std::wstring buffer(32768, L'\0');
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        // Processes that this process cannot open are skipped, so the list holds only those it is
        // allowed to query.
        Handle p{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)};
        if (!p) continue;
        // A process that has ended stays queryable while anyone holds a handle to it.
        DWORD code = 0;
        if (!GetExitCodeProcess(p.get(), &code) || code != STILL_ACTIVE) continue;
        // The size is reset on each pass because the query overwrites it with the length it wrote,
        // which also bounds the view below.
        DWORD size = static_cast<DWORD>(buffer.size());
        if (!QueryFullProcessImageNameW(p.get(), 0, buffer.data(), &size)) continue;
        auto path = win::narrow(std::wstring_view(buffer.data(), size));
        // Paths that fail to convert to narrow text are left out.
        if (!path) continue;
        out.push_back({entry.th32ProcessID, std::move(*path), {}});
    }
    return out;
}

std::optional<std::vector<ProcessEntry>> process_snapshot() {
    Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (!snapshot) return std::nullopt;
    HANDLE snap = snapshot.get();
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry))
        out.push_back({entry.th32ProcessID, entry.th32ParentProcessID, process_start_time_ms(entry.th32ProcessID)});
    return out;
}

bool kill_process(std::uint32_t pid, std::optional<std::uint64_t> started_ms) {
    // The handle holds on to the process it names: what is checked is what is ended.
    Handle p{OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (!p) return false;
    // When started_ms is given, a mismatch refuses the kill, and so does a start time that cannot
    // be read. Without it, whatever process holds the pid is ended.
    if (started_ms && start_time_ms(p.get()) != started_ms) return false;
    return TerminateProcess(p.get(), 1);
}

bool file_is_held(const std::filesystem::path& p) {
    // A file that does not exist is not held.
    if (GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    Handle h{CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    // Any failure to open counts as held, including a refusal of access.
    return !h;
}

} // namespace brindle::platform
