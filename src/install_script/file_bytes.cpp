/*
 * Derives the temporary path a download writes to before it replaces the cached script.
 */
#include "install_script/file_bytes.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

fs::path temp_path_beside(const fs::path& p) {
    fs::path out = p;
    if (p.has_extension()) {
        fs::path ext = p.extension(); // ".ps1"
        ext += ".tmp";
        out.replace_extension(ext);
    } else {
        // A path with no extension, such as "install", becomes "install.tmp.tmp".
        out.replace_extension("tmp.tmp");
    }
    return out;
}

} // namespace brindle::install_script
