// The Windows build has no HTTPS client yet (the libcurl one is left out by
// cmake/modules/windows.cmake): every download fails cleanly, and the cache and the developer
// checkout still serve. Goes when the Win32 client lands.
#include "install_script/http_get.hpp"

namespace brindle::install_script {

void init_download_client() {}

Result<std::string> http_get_script(const std::string&, std::string_view, const DownloadOptions&) {
    return fail(Error("no HTTPS client in this Windows build").context("building download client"));
}

} // namespace brindle::install_script
