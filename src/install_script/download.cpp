#include "install_script/download.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/blocking_task.hpp"
#include "install_script/bom.hpp"
#include "install_script/http_get.hpp"
#include "install_script/signature.hpp"
#include "platform/fs.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

namespace {

// Writes the body to a temporary file beside the cached script as it arrives. The file is
// created with the first bytes (or at the end, for an empty body), so an answer refused before
// its body leaves no file behind; a failed attempt's file is removed. PowerShell text gets the
// byte-order mark in front unless it begins with one, which the first three bytes decide.
class TempFileWriter {
public:
    TempFileWriter(const fs::path& cache_path, ScriptKind kind)
        : cache_path_(cache_path), temp_(cache_path), bom_pending_(uses_utf8_bom(kind)) {}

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

    // The whole body has arrived: flushes it to the disk.
    Result<void> finish() {
        if (bom_pending_) {
            bom_pending_ = false;
            if (auto r = write_to_file(ensure_utf8_bom(head_)); !r) return r;
        }
        if (!temp_.file().is_open()) {
            if (auto r = open(); !r) return r;
        }
        if (auto r = temp_.file().sync(); !r) return fail(std::move(r.error()).context("flushing temp file"));
        // Closed, so that the signature check can read it back (Windows refuses a second handle).
        temp_.file().close();
        return {};
    }

    const fs::path& temp_path() const { return temp_.path(); }

    // Moves the finished file over the cached script; until then it is removed when dropped.
    Result<void> commit() {
        if (auto r = temp_.replace_target(); !r)
            return fail(std::move(r.error()).context(
                fmt::format("renaming {} \u2192 {}", path_to_utf8(temp_.path()), path_to_utf8(cache_path_))));
        return {};
    }

private:
    Result<void> open() {
        if (auto r = temp_.create(); !r)
            return fail(std::move(r.error()).context(fmt::format("creating temp file {}", path_to_utf8(temp_.path()))));
        return {};
    }

    Result<void> write_to_file(std::string_view bytes) {
        if (!temp_.file().is_open()) {
            if (auto r = open(); !r) return r;
        }
        if (auto r = temp_.file().write_all(bytes); !r)
            return fail(std::move(r.error()).context(fmt::format("writing temp file {}", path_to_utf8(temp_.path()))));
        return {};
    }

    fs::path cache_path_;
    platform::TempFile temp_;
    bool bom_pending_;
    std::string head_;
};

// Fetches the script's detached signature and checks the downloaded bytes in `tmp` against it.
// Only a script that verifies is kept: its signature is stored beside the cached script; a script
// that does not is dropped (its temporary file goes with the writer), and the cached copy stays as it was.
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
        const std::string what = fmt::format("{} from {}", script_file_name(kind), download_url(options, kind));
        return fail(std::move(signature.error()).context(signature_failure_text(what)));
    }
    const fs::path stored = signature_path(cache_path);
    if (auto r = platform::write_file_replacing(stored, *signature); !r)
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
    TempFileWriter writer(cache_path, kind);
    const platform::HttpsBodySink sink = [&writer](std::string_view bytes) { return writer.write(bytes); };
    if (auto r = http_get_script(download_url(options, kind), script_file_name(kind), options, sink); !r)
        return fail(std::move(r.error()));
    if (auto r = writer.finish(); !r) return r;
    if (!options.script_keys.empty()) {
        if (auto r = check_downloaded_script(writer.temp_path(), cache_path, options, kind); !r) return r;
    }
    return writer.commit();
}

boost::asio::awaitable<Result<void>> download_script(fs::path cache_path, DownloadOptions options, ScriptKind kind) {
    return run_on_worker<Result<void>>(
        [cache_path = std::move(cache_path), options = std::move(options), kind] {
            return download_script_blocking(cache_path, options, kind);
        });
}

} // namespace brindle::install_script
