#pragma once
// File services that differ between POSIX and Windows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brindle::platform {

// Full path of the running executable, as the operating system reports it.
Result<std::filesystem::path> current_exe_path();

// Canonical absolute form: the final path of the opened file, links followed.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& p);

// Creates the folder and all missing parents.
Result<void> create_directories(const std::filesystem::path& dir);

// Copies a file beside the destination ("<to>.part") and moves it over the destination in one
// step, so that a reader or a crash never leaves a partial copy in its place.
Result<void> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames over an existing destination.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes the bytes to `temp` (truncated if present), flushes it and moves it to `to` only when
// nothing is there yet, in one step: a reader sees no file or the whole new one, and of several
// processes creating the same file at once exactly one succeeds. True when the file was
// created; false when something was already at `to` (then `to` is left as it was). The
// temporary file is gone afterwards in every case but a crash.
Result<bool> create_new_file(const std::filesystem::path& to, std::string_view bytes,
                             const std::filesystem::path& temp);

// The steps of write_file_replacing.
enum class ReplaceStep { Create, Write, Flush, Rename };
// The context of a failed step's error.
using ReplaceStepContext = std::function<std::string(ReplaceStep)>;

// Writes the bytes to `temp` (created, or truncated if present), flushes them to the disk and
// renames the file over `to` in one step: a reader, or a process killed in between, finds the old
// file or the whole new one. After a failure past its creation the temporary file is removed (a
// failure of that is ignored). When given, `context` names the failed step in the error.
Result<void> write_file_replacing(const std::filesystem::path& to, std::string_view bytes,
                                  const std::filesystem::path& temp, const ReplaceStepContext& context = {});

// Deletes a file; a directory at the path is left alone. Failures are ignored.
void remove_file_quietly(const std::filesystem::path& p);

// Whether anything is at the path, links followed; a path that cannot be looked at counts as
// nothing there.
bool something_exists(const std::filesystem::path& p);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& p);

// An open file handle (an fd on POSIX, a HANDLE on Windows), closed on destruction.
class File {
public:
    File() = default;
    File(File&& other) noexcept : handle_(other.handle_), shared_append_(other.shared_append_) {
        other.handle_ = invalid;
    }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    // Write access, created if missing, truncated if present.
    static Result<File> create_truncate(const std::filesystem::path& p);
    // Append access shared with other processes (and readable/deletable by them), created if
    // missing. Every write lands at the end of the file as one piece.
    static Result<File> open_shared_append(const std::filesystem::path& p);

    // Writes every byte, repeating after short or interrupted writes.
    Result<void> write_all(std::string_view bytes);
    // Flushes the system's file buffers to the disk.
    Result<void> sync();
    void close();
    bool is_open() const { return handle_ != invalid; }

private:
    friend class FileLock;
    static constexpr std::intptr_t invalid = -1;
    explicit File(std::intptr_t h) : handle_(h) {}
    std::intptr_t handle_ = invalid;
    // Windows serialises appends of several processes with a byte-range lock.
    bool shared_append_ = false;
};

// An exclusive lock on a lock file (flock, LockFileEx): waits while another process holds it,
// and is let go on destruction or when the process ends, however it ends. The file is created
// if missing and never removed.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& lock_file);
    // The same lock without waiting: nullopt while another process (or another lock of this
    // process) holds it.
    static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& lock_file);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

private:
    explicit FileLock(File f) : file_(std::move(f)) {}
    File file_;
};

} // namespace brindle::platform
