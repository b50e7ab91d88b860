#include "install_script/download.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "install_script/blocking_task.hpp"
#include "install_script/bom.hpp"
#include "install_script/file_bytes.hpp"
#include "install_script/http_get.hpp"
#include "platform/fs.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

Result<void> download_script_blocking(const fs::path& cache_path, const DownloadOptions& options, ScriptKind kind) {
    fs::path parent = cache_path.parent_path();
    if (!parent.empty()) {
        if (auto r = platform::create_directories(parent); !r)
            return fail(std::move(r.error()).context(
                fmt::format("creating bootstrap-cache parent dir {}", path_to_utf8(parent))));
    }
    fs::path tmp = temp_path_beside(cache_path);

    auto body = http_get_script(download_url(options, kind), script_file_name(kind), options);
    if (!body) return fail(std::move(body.error()));
    std::string bytes = uses_utf8_bom(kind) ? ensure_utf8_bom(*body) : std::move(*body);

    auto file = platform::File::create_truncate(tmp);
    if (!file) return fail(std::move(file.error()).context(fmt::format("creating temp file {}", path_to_utf8(tmp))));
    if (auto r = file->write_all(bytes); !r)
        return fail(std::move(r.error()).context(fmt::format("writing temp file {}", path_to_utf8(tmp))));
    if (auto r = file->sync(); !r) return fail(std::move(r.error()).context("flushing temp file"));
    file->close();
    if (auto r = platform::replace_file(tmp, cache_path); !r)
        return fail(std::move(r.error()).context(
            fmt::format("renaming {} \u2192 {}", path_to_utf8(tmp), path_to_utf8(cache_path))));
    return {};
}

boost::asio::awaitable<Result<void>> download_script(fs::path cache_path, DownloadOptions options, ScriptKind kind) {
    return run_on_worker<Result<void>>(
        [cache_path = std::move(cache_path), options = std::move(options), kind] {
            return download_script_blocking(cache_path, options, kind);
        });
}

} // namespace brindle::install_script
