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

// Creates the folder (and its missing parents) private to the user: 0700 on POSIX; on Windows
// it takes the access rules of its parent, the user's own profile folder. An existing folder is
// refused when it belongs to another user or every user may write in it (write access for the
// group is fine); the error then says which.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Copies a file to a temporary file beside the destination (a TempFile) and moves it over the
// destination in one step, so that a reader or a crash never leaves a partial copy in its place.
Result<void> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames over an existing destination.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes the bytes to a temporary file beside `to` (a TempFile), flushes it and moves it to `to`
// only when nothing is there yet, in one step: a reader sees no file or the whole new one, and of
// several processes creating the same file at once exactly one succeeds. True when the file was
// created; false when something was already at `to` (then `to` is left as it was). The
// temporary file is gone afterwards in every case but a crash.
Result<bool> create_new_file(const std::filesystem::path& to, std::string_view bytes);

// The steps of write_file_replacing.
enum class ReplaceStep { Create, Write, Flush, Rename };
// The context of a failed step's error; `temp` is the temporary file's path (for Create, the
// name that was tried).
using ReplaceStepContext = std::function<std::string(ReplaceStep, const std::filesystem::path& temp)>;

// Writes the bytes to a temporary file beside `to` (a TempFile), flushes them to the disk and
// renames the file over `to` in one step: a reader, or a process killed in between, finds the old
// file or the whole new one. After a failure the temporary file is removed (a failure of that is
// ignored). When given, `context` names the failed step in the error.
Result<void> write_file_replacing(const std::filesystem::path& to, std::string_view bytes,
                                  const ReplaceStepContext& context = {});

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

    // Write access, created if missing, truncated if present. Follows a link at the path: only
    // for files outside the product home (a temporary file there is a TempFile).
    static Result<File> create_truncate(const std::filesystem::path& p);
    // Write access to a file made here and now: fails when anything, a link included, is at the
    // path (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW), so that nothing someone placed there
    // beforehand is written through.
    static Result<File> create_exclusive(const std::filesystem::path& p);
    // Append access shared with other processes (and readable/deletable by them), created if
    // missing. Every write lands at the end of the file as one piece. On POSIX the file is
    // created readable and writable by its owner only, and a regular file of ours that others
    // may read or write loses those rights.
    static Result<File> open_shared_append(const std::filesystem::path& p);

    // Writes every byte, repeating after short or interrupted writes.
    Result<void> write_all(std::string_view bytes);
    // Flushes the system's file buffers to the disk.
    Result<void> sync();
    void close();
    bool is_open() const { return handle_ != invalid; }
    // The fd (POSIX) or HANDLE (Windows), for the platform's own calls.
    std::intptr_t native_handle() const { return handle_; }

private:
    friend class FileLock;
    static constexpr std::intptr_t invalid = -1;
    explicit File(std::intptr_t h) : handle_(h) {}
    std::intptr_t handle_ = invalid;
    // Windows serialises appends of several processes with a byte-range lock.
    bool shared_append_ = false;
};

// The one way a file in the product home is written: a temporary file beside its target, with
// a name no other process can foresee ("<target name>.<16 random hex digits>.tmp"), created
// exclusively (File::create_exclusive) so that a link or file planted at a guessed name is
// never written through, and then moved over the target, or given its name only when it is
// free. Until one of those succeeds the file is removed on destruction.
class TempFile {
public:
    // Picks the name; nothing is created yet.
    explicit TempFile(std::filesystem::path target);
    TempFile(TempFile&&) = delete;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    // Creates the file; a name taken meanwhile is given up for a fresh one, a few times.
    Result<void> create();
    const std::filesystem::path& path() const { return path_; }
    File& file() { return file_; }

    // Closes the file and renames it over the target.
    Result<void> replace_target();
    // Closes the file and gives it the target's name only when nothing is there: false (and
    // the temporary file removed) when something already is.
    Result<bool> create_target();

private:
    void pick_name();
    std::filesystem::path target_;
    std::filesystem::path path_;
    File file_;
    bool created_ = false;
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
