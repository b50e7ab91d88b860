#include "install_script/file_bytes.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/fs.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

namespace {
Error errno_error(int err) { return Error::os(std::error_code(err, std::generic_category())); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
} // namespace

Result<std::string> read_whole_file(const fs::path& p) {
    errno = 0;
#ifdef _WIN32
    std::unique_ptr<std::FILE, FileCloser> f(_wfopen(p.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(p.c_str(), "rb"));
#endif
    if (!f) return fail(errno_error(errno ? errno : EIO));
    std::string out;
    char buf[16384];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        out.append(buf, n);
        if (n < sizeof buf) {
            if (std::ferror(f.get())) return fail(errno_error(errno ? errno : EIO));
            break;
        }
    }
    return out;
}

Result<void> write_whole_file(const fs::path& p, std::string_view bytes) {
    auto file = platform::File::create_truncate(p);
    if (!file) return fail(std::move(file.error()));
    if (auto r = file->write_all(bytes); !r) return r;
    if (auto r = file->sync(); !r) return r;
    file->close();
    return {};
}

void remove_file_quietly(const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) return;
    fs::remove(p, ec);
}

fs::path temp_path_beside(const fs::path& p) {
    fs::path out = p;
    if (p.has_extension()) {
        fs::path ext = p.extension(); // ".ps1"
        ext += ".tmp";
        out.replace_extension(ext);
    } else {
        out.replace_extension("tmp.tmp");
    }
    return out;
}

} // namespace brindle::install_script
