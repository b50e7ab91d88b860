#include "install_script/download.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/blocking_task.hpp"
#include "install_script/bom.hpp"
#include "install_script/file_bytes.hpp"
#include "install_script/http_get.hpp"
#include "install_script/signature.hpp"
#include "platform/fs.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

namespace {

// Writes the body to the temporary file as it arrives. The file is created with the first bytes
// (or at the end, for an empty body), so an answer refused before its body leaves no file behind.
// PowerShell text gets the byte-order mark in front unless it begins with one, which the first
// three bytes decide.
class TempFileWriter {
public:
    TempFileWriter(fs::path path, ScriptKind kind) : path_(std::move(path)), bom_pending_(uses_utf8_bom(kind)) {}

    Result<void> write(std::string_view bytes) {
        if (bom_pending_) {
            head_.append(bytes);
            if (head_.size() < utf8_bom.size()) return {};
            bom_pending_ = false;
            std::string first = ensure_utf8_bom(head_);
            head_.clear();
            return write_to_file(first);
        }
        return write_to_file(bytes);
    }

    // The whole body has arrived: flushes it to the disk and closes the file.
    Result<void> finish() {
        if (bom_pending_) {
            bom_pending_ = false;
            if (auto r = write_to_file(ensure_utf8_bom(head_)); !r) return r;
        }
        if (!file_.is_open()) {
            if (auto r = open(); !r) return r;
        }
        if (auto r = file_.sync(); !r) return fail(std::move(r.error()).context("flushing temp file"));
        file_.close();
        return {};
    }

private:
    Result<void> open() {
        auto file = platform::File::create_truncate(path_);
        if (!file)
            return fail(std::move(file.error()).context(fmt::format("creating temp file {}", path_to_utf8(path_))));
        file_ = std::move(*file);
        return {};
    }

    Result<void> write_to_file(std::string_view bytes) {
        if (!file_.is_open()) {
            if (auto r = open(); !r) return r;
        }
        if (auto r = file_.write_all(bytes); !r)
            return fail(std::move(r.error()).context(fmt::format("writing temp file {}", path_to_utf8(path_))));
        return {};
    }

    fs::path path_;
    bool bom_pending_;
    std::string head_;
    platform::File file_;
};

// Fetches the script's detached signature and checks the downloaded bytes in `tmp` against it.
// Only a script that verifies is kept: its signature is stored beside the cached script; a script
// that does not is deleted, and the cached copy stays as it was.
Result<void> check_downloaded_script(const fs::path& tmp, const fs::path& cache_path, const DownloadOptions& options,
                                     ScriptKind kind) {
    auto signature = [&]() -> Result<std::string> {
        DownloadOptions signature_options = options;
        signature_options.size_limit = signature_size_limit;
        std::string body;
        const platform::HttpsBodySink sink = [&body](std::string_view bytes) -> Result<void> {
            body.append(bytes);
            return {};
        };
        if (auto r = http_get_script(signature_url(options, kind), signature_file_name(kind), signature_options, sink,
                                     "the signature");
            !r)
            return fail(std::move(r.error()));
        auto bytes = platform::read_file(tmp);
        if (!bytes) return fail(std::move(bytes.error()).context(fmt::format("reading temp file {}", path_to_utf8(tmp))));
        if (auto r = check_script_signature(*bytes, body, options.script_keys, kind); !r)
            return fail(std::move(r.error()));
        return body;
    }();
    if (!signature) {
        platform::remove_file_quietly(tmp);
        const std::string what = fmt::format("{} from {}", script_file_name(kind), download_url(options, kind));
        return fail(std::move(signature.error()).context(signature_failure_text(what)));
    }
    const fs::path stored = signature_path(cache_path);
    if (auto r = platform::write_file_replacing(stored, *signature, temp_path_beside(stored)); !r)
        return fail(std::move(r.error()).context(fmt::format("storing {}", path_to_utf8(stored))));
    return {};
}

} // namespace

Result<void> download_script_blocking(const fs::path& cache_path, const DownloadOptions& options, ScriptKind kind) {
    fs::path parent = cache_path.parent_path();
    if (!parent.empty()) {
        if (auto r = platform::create_directories(parent); !r)
            return fail(std::move(r.error()).context(
                fmt::format("creating bootstrap-cache parent dir {}", path_to_utf8(parent))));
    }
    fs::path tmp = temp_path_beside(cache_path);

    TempFileWriter writer(tmp, kind);
    const platform::HttpsBodySink sink = [&writer](std::string_view bytes) { return writer.write(bytes); };
    if (auto r = http_get_script(download_url(options, kind), script_file_name(kind), options, sink); !r)
        return fail(std::move(r.error()));
    if (auto r = writer.finish(); !r) return r;
    if (!options.script_keys.empty()) {
        if (auto r = check_downloaded_script(tmp, cache_path, options, kind); !r) return r;
    }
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
