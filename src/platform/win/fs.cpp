#include "platform/fs.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <string>

namespace brindle::platform {
namespace fs = std::filesystem;

namespace {

Error last_error() { return Error::last_os_error(); }

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool is_reserved_device_name(std::wstring_view component) {
    // The part before the first dot decides: "nul.txt" names the device too.
    std::wstring stem(component.substr(0, component.find(L'.')));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (auto& c : stem) c = static_cast<wchar_t>(std::towupper(c));
    static constexpr std::array<std::wstring_view, 4> plain{L"CON", L"PRN", L"AUX", L"NUL"};
    if (std::ranges::find(plain, stem) != plain.end()) return true;
    return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'1' &&
           stem[3] <= L'9';
}

// The final path comes back in the "\\?\" form. The plain form is the one users and other
// programs write, so it is preferred whenever it names the same file: the path is short enough
// and no component would be changed or taken for a device by the usual path rules.
std::wstring plain_form(std::wstring path) {
    std::wstring plain;
    if (path.starts_with(LR"(\\?\UNC\)"))
        plain = L"\\" + path.substr(7);
    else if (path.size() >= 7 && path.starts_with(LR"(\\?\)") && std::iswalpha(path[4]) && path[5] == L':' &&
             path[6] == L'\\')
        plain = path.substr(4);
    else
        return path;
    if (plain.size() >= MAX_PATH) return path;
    std::size_t start = plain.starts_with(L"\\\\") ? 2 : 3;
    while (start < plain.size()) {
        std::size_t end = plain.find(L'\\', start);
        if (end == std::wstring::npos) end = plain.size();
        std::wstring_view component(plain.data() + start, end - start);
        if (!component.empty() &&
            (component.back() == L'.' || component.back() == L' ' || is_reserved_device_name(component)))
            return path;
        start = end + 1;
    }
    return plain;
}

} // namespace

Result<fs::path> current_exe_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fail(last_error());
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        // Truncated: try again with more room (the long-path limit is 32767 characters).
        if (buf.size() >= 32768) return fail(Error::os({ERROR_INSUFFICIENT_BUFFER, std::system_category()}));
        buf.resize(buf.size() * 2);
    }
}

Result<fs::path> canonical_path(const fs::path& p) {
    // No access rights are needed to ask for the name; backup semantics let folders open too.
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(last_error());
    // Room for the longest path there is, in one call: asked with a small buffer, some
    // implementations fail with ERROR_MORE_DATA instead of telling the size they need.
    std::wstring buf(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= buf.size()) {
        auto e = n == 0 ? last_error() : Error::os({ERROR_FILENAME_EXCED_RANGE, std::system_category()});
        CloseHandle(h);
        return fail(std::move(e));
    }
    buf.resize(n);
    CloseHandle(h);
    return fs::path(plain_form(std::move(buf)));
}

Result<void> create_directories(const fs::path& dir) {
    fs::path d = dir;
    while (!d.empty() && !d.has_filename() && d.has_relative_path()) d = d.parent_path();
    if (d.empty()) return {};
    if (CreateDirectoryW(d.c_str(), nullptr)) return {};
    DWORD err = GetLastError();
    DWORD attrs = GetFileAttributesW(d.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (err != ERROR_PATH_NOT_FOUND) return fail(Error::os({static_cast<int>(err), std::system_category()}));
    fs::path parent = d.parent_path();
    if (parent.empty() || parent == d) return fail(Error::os({static_cast<int>(err), std::system_category()}));
    if (auto r = platform::create_directories(parent); !r) return r;
    if (CreateDirectoryW(d.c_str(), nullptr)) return {};
    err = GetLastError();
    attrs = GetFileAttributesW(d.c_str());
    // Another process may have made it in between.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return fail(Error::os({static_cast<int>(err), std::system_category()}));
}

Result<void> ensure_private_dir(const fs::path& dir) {
    // Under the user's local application data or profile folder the new folder inherits rules
    // that let only the user (and the system and administrators) in.
    if (auto r = platform::create_directories(dir); !r) return r;
    DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail(last_error());
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(Error::os({ERROR_DIRECTORY, std::system_category()}));
    return {};
}

Result<void> copy_file_replace(const fs::path& from, const fs::path& to) {
    // Copied beside the destination, flushed, and moved over it in one step: a process killed
    // during the copy leaves the older file, never a part of the new one.
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return fail(last_error());
    struct InputFile {
        HANDLE h;
        ~InputFile() { CloseHandle(h); }
    } input{in};
    TempFile temp(to);
    if (auto r = temp.create(); !r) return r;
    std::string buf(1 << 20, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return fail(last_error());
        if (n == 0) break;
        if (auto r = temp.file().write_all(std::string_view(buf.data(), n)); !r) return r;
    }
    if (auto r = temp.file().sync(); !r) return r;
    return temp.replace_target();
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error());
    return {};
}

Result<bool> TempFile::create_target() {
    file_.close();
    // Without MOVEFILE_REPLACE_EXISTING the move is refused when the name is taken.
    if (MoveFileExW(path_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
        created_ = false;
        return true;
    }
    DWORD err = GetLastError();
    DeleteFileW(path_.c_str());
    created_ = false;
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    // A folder in the way (or a file being deleted) answers "access denied".
    if (err == ERROR_ACCESS_DENIED && GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    return fail(Error::os({static_cast<int>(err), std::system_category()}));
}

namespace {

// The lock file, opened (or created) for locking; shared, so that every contender can open it.
HANDLE open_lock_file(const fs::path& lock_file) {
    return CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

Result<FileLock> FileLock::acquire(const fs::path& lock_file) {
    HANDLE h = open_lock_file(lock_file);
    if (h == INVALID_HANDLE_VALUE) return fail(last_error());
    File f(reinterpret_cast<std::intptr_t>(h));
    OVERLAPPED range{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range)) return fail(last_error());
    return FileLock(std::move(f));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const fs::path& lock_file) {
    HANDLE h = open_lock_file(lock_file);
    if (h == INVALID_HANDLE_VALUE) return fail(last_error());
    File f(reinterpret_cast<std::intptr_t>(h));
    OVERLAPPED range{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range))
        return std::optional<FileLock>(FileLock(std::move(f)));
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return std::optional<FileLock>();
    return fail(last_error());
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        shared_append_ = other.shared_append_;
        other.handle_ = invalid;
    }
    return *this;
}

Result<std::string> read_file(const fs::path& p) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            auto e = last_error();
            CloseHandle(h);
            return fail(std::move(e));
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(h);
    return out;
}

Result<File> File::create_truncate(const fs::path& p) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(last_error());
    return File(reinterpret_cast<std::intptr_t>(h));
}

Result<File> File::create_exclusive(const fs::path& p) {
    // CREATE_NEW fails on any name that is taken, a link (reparse point) included, and so never
    // opens what the name pointed to.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(last_error());
    return File(reinterpret_cast<std::intptr_t>(h));
}

Result<File> File::open_shared_append(const fs::path& p) {
    // Append-only access: the system puts every write at the current end of the file, also
    // when other processes append to it at the same time.
    HANDLE h = CreateFileW(p.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(last_error());
    File f(reinterpret_cast<std::intptr_t>(h));
    f.shared_append_ = true;
    return f;
}

Result<void> File::write_all(std::string_view bytes) {
    // Appenders in other processes take the same lock, so one write lands whole before the
    // next one finds the end of the file.
    OVERLAPPED lock_range{};
    lock_range.Offset = 0xFFFFFFFE;
    lock_range.OffsetHigh = 0x7FFFFFFF;
    bool locked = shared_append_ && LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_range);
    struct Unlock {
        HANDLE h;
        OVERLAPPED* range;
        bool on;
        ~Unlock() {
            if (on) UnlockFileEx(h, 0, 1, 0, range);
        }
    } unlock{as_handle(handle_), &lock_range, locked};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), p, chunk, &written, nullptr)) return fail(last_error());
        if (written == 0) return fail(Error::os({ERROR_WRITE_FAULT, std::system_category()}));
        p += written;
        left -= written;
    }
    return {};
}

Result<void> File::sync() {
    if (!FlushFileBuffers(as_handle(handle_))) return fail(last_error());
    return {};
}

void File::close() {
    if (handle_ != invalid) {
        CloseHandle(as_handle(handle_));
        handle_ = invalid;
    }
}

} // namespace brindle::platform
