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

Result<void> copy_file_replace(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno_error());
    struct stat st{};
    if (fstat(in, &st) != 0) {
        auto e = errno_error();
        ::close(in);
        return fail(std::move(e));
    }
    // Write a fresh inode and rename it into place: a running copy of the destination keeps
    // its own file, and a reader never sees a half-copied program.
    fs::path tmp = to;
    tmp += ".part";
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        auto e = errno_error();
        ::close(in);
        return fail(std::move(e));
    }
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = ::sendfile(out, in, nullptr, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto e = n < 0 ? errno_error() : Error::os(std::make_error_code(std::errc::io_error));
            ::close(in);
            ::close(out);
            ::unlink(tmp.c_str());
            return fail(std::move(e));
        }
        left -= n;
    }
    ::close(in);
    if (::fchmod(out, st.st_mode & 07777) != 0 || ::close(out) != 0) {
        auto e = errno_error();
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        auto e = errno_error();
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    }
    return {};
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

Result<bool> create_new_file(const fs::path& to, std::string_view bytes, const fs::path& temp) {
    {
        auto file = File::create_truncate(temp);
        if (!file) return fail(std::move(file.error()));
        auto written = file->write_all(bytes);
        if (written) written = file->sync();
        if (!written) {
            file->close();
            ::unlink(temp.c_str());
            return fail(std::move(written.error()));
        }
    }
    // A second name for the complete file, refused when the name is taken; rename without
    // replacing where the file system has no hard links.
    int r = ::link(temp.c_str(), to.c_str());
    if (r != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK))
        r = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    auto err = r == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (err == EEXIST) return false;
    if (err != 0) return fail(Error::os(std::error_code(err, std::generic_category())));
    return true;
}

Result<FileLock> FileLock::acquire(const fs::path& lock_file) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

Result<File> File::open_shared_append(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_error());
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
