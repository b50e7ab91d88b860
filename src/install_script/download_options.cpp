#include "install_script/download_options.hpp"

#include "install_script/build_settings.hpp"

namespace brindle::install_script {

const std::uint64_t script_size_limit = BRINDLE_MAX_SCRIPT_BYTES;

DownloadOptions built_in_download_options() {
    return DownloadOptions{std::string(BRINDLE_DOWNLOAD_HOST), std::string(built_in_root_certificates()),
                           download_time_limit, script_size_limit, built_in_script_keys()};
}

std::string signature_url(const DownloadOptions& options, ScriptKind kind) { return download_url(options, kind) + ".sig"; }

std::string download_url(const DownloadOptions& options, ScriptKind kind) {
    std::string url = "https://";
    url += options.host;
    url += download_folder_path;
    url += download_file_path(kind);
    return url;
}

} // namespace brindle::install_script
