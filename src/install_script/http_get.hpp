#pragma once
// One blocking HTTPS GET of the install script, with the client settings of the download.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "install_script/download_options.hpp"
#include "platform/https_get.hpp"

namespace brindle::install_script {

// Hands the body of a 2xx answer to `sink` as it arrives. Failures carry the context "building
// download client", "GET <url>" or "reading body of <url>"; any other status gives
// "Failed to download <file_name>: HTTP <status> from <url>". A body is complete only when its
// end is proven (the announced length reached, the last chunk seen, or the server's TLS close);
// one announced or grown past options.size_limit fails under "reading body of <url>" (an
// announced one before it is read), innermost "<what> is larger than the limit of <n> bytes".
// The sink's own errors are returned unchanged.
// Blocks: run it on a worker.
Result<void> http_get_script(const std::string& url, std::string_view file_name, const DownloadOptions& options,
                             const platform::HttpsBodySink& sink, std::string_view what = "the script");

} // namespace brindle::install_script
