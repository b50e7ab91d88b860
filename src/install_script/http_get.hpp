#pragma once
// One blocking HTTPS GET of the install script, with the client settings of the download.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "install_script/download_options.hpp"

namespace brindle::install_script {

// The whole body of a 2xx answer. Failures carry the context "building download client",
// "GET <url>" or "reading body of <url>"; any other status gives
// "Failed to download <file_name>: HTTP <status> from <url>". Blocks: run it on a worker.
Result<std::string> http_get_script(const std::string& url, std::string_view file_name,
                                    const DownloadOptions& options);

} // namespace brindle::install_script
