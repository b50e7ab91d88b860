#include "install_script/file_bytes.hpp"

#include "platform/fs.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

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
