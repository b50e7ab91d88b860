#pragma once
// Fetches the install script from the download site into the script cache.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "install_script/download_options.hpp"
#include "install_script/script_file.hpp"

namespace brindle::install_script {

// Downloads the script into `cache_path` by way of a temporary file beside it, which replaces
// the cached copy only once it is complete and flushed: a failed download never touches an
// existing cached script. With signing keys in the options, the script's signature is fetched
// too and checked first: a script that does not verify is never stored, and one that does is
// stored with its signature beside it (see signature.hpp). The network and file work runs on a
// worker thread.
boost::asio::awaitable<Result<void>> download_script(std::filesystem::path cache_path, DownloadOptions options,
                                                     ScriptKind kind = native_script_kind);

// The same, blocking the calling thread.
Result<void> download_script_blocking(const std::filesystem::path& cache_path, const DownloadOptions& options,
                                      ScriptKind kind);

} // namespace brindle::install_script
