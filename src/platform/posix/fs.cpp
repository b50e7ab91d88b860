#include "platform/fs.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace brindle::platform {
namespace fs = std::filesystem;

namespace {
Error errno_error() { return Error::last_os_error(); }
} // namespace

Result<fs::path> current_exe_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error::os(ec));
    return p;
}

Result<fs::path> canonical_path(const fs::path& p) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(p.c_str(), nullptr), &std::free);
    if (!resolved) return fail(errno_error());
    return fs::path(resolved.get());
}

Result<void> create_directories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error::os(ec));
    return {};
}

Result<void> ensure_private_dir(const fs::path& dir) {
    if (dir.has_parent_path()) {
        if (auto r = platform::create_directories(dir.parent_path()); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_error());
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return fail(errno_error());
    if (!S_ISDIR(st.st_mode)) return fail(Error::os(std::make_error_code(std::errc::not_a_directory)));
    // Another user, or anyone at all, could put links and files of their own in it.
    if (st.st_uid != ::geteuid())
        return fail(Error(fmt::format("it belongs to another user (uid {}); use a folder of your own", st.st_uid)));
    if ((st.st_mode & S_IWOTH) != 0)
        return fail(Error(fmt::format("every user may write in it (mode {:04o}); take that away (chmod o-w) or "
                                      "use another folder",
                                      st.st_mode & 07777)));
    return {};
}

Result<void> copy_file_replace(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno_error());
    struct InputFile {
        int fd;
        ~InputFile() { ::close(fd); }
    } input{in};
    struct stat st{};
    if (fstat(in, &st) != 0) return fail(errno_error());
    // Write a fresh inode and rename it into place: a running copy of the destination keeps
    // its own file, and a reader never sees a half-copied program.
    TempFile temp(to);
    if (auto r = temp.create(); !r) return r;
    const int out = static_cast<int>(temp.file().native_handle());
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = ::sendfile(out, in, nullptr, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_error());
        if (n == 0) return fail(Error::os(std::make_error_code(std::errc::io_error)));
        left -= n;
    }
    if (::fchmod(out, st.st_mode & 07777) != 0) return fail(errno_error());
    return temp.replace_target();
}

Result<std::string> read_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = errno_error();
            ::close(fd);
            return fail(std::move(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_error());
    return {};
}

Result<bool> TempFile::create_target() {
    file_.close();
    // A second name for the complete file, refused when the name is taken (by anything, a link
    // included); rename without replacing where the file system has no hard links.
    int r = ::link(path_.c_str(), target_.c_str());
    if (r != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)) {
        r = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (r == 0) created_ = false;
    }
    auto err = r == 0 ? 0 : errno;
    if (created_) {
        ::unlink(path_.c_str());
        created_ = false;
    }
    if (err == EEXIST) return false;
    if (err != 0) return fail(Error::os(std::error_code(err, std::generic_category())));
    return true;
}

Result<FileLock> FileLock::acquire(const fs::path& lock_file) {
    // Not through a link planted at the name: the lock file is only ever a plain file of ours.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_error());
    File f(fd);
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail(errno_error());
    return FileLock(std::move(f));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const fs::path& lock_file) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_error());
    File f(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        if (errno != EINTR) return fail(errno_error());
    }
    return std::optional<FileLock>(FileLock(std::move(f)));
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

Result<File> File::create_truncate(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_error());
    return File(fd);
}

Result<File> File::create_exclusive(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_error());
    return File(fd);
}

Result<File> File::open_shared_append(const fs::path& p) {
    // The log holds every line the script and the product print: for its owner's eyes only. A
    // file of ours left open to others by an earlier version is closed to them as well.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_error());
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 0700);
    return File(fd);
}

Result<void> File::write_all(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(static_cast<int>(handle_), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_error());
        if (n == 0) return fail(Error::os(std::make_error_code(std::errc::io_error)));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> File::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) return fail(errno_error());
    return {};
}

void File::close() {
    if (handle_ != invalid) {
        ::close(static_cast<int>(handle_));
        handle_ = invalid;
    }
}

} // namespace brindle::platform
