/*
 * Runs one GET through the platform HTTPS client with the download's roots, user agent and limits.
 * It maps each failure kind to the message the install code reports.
 */
#include "install_script/http_get.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "platform/http_status.hpp"

namespace brindle::install_script {

namespace {

// The chain of `e` with its innermost message replaced: the client's texts around it are kept.
Error with_innermost(const Error& e, std::string innermost) {
    // The messages run from outermost to innermost. Skipping the last message and re-wrapping the
    // rest from the inside out rebuilds every outer context around the new text.
    const auto& messages = e.messages();
    Error out(std::move(innermost));
    for (auto it = std::next(messages.rbegin()); it != messages.rend(); ++it) out = std::move(out).context(*it);
    return out;
}

} // namespace

Result<void> http_get_script(const std::string& url, std::string_view file_name, const DownloadOptions& options,
                             const platform::HttpsBodySink& sink, std::string_view what) {
    // This is checked before any connection, so no request is ever made without the roots the
    // administrator configured.
    if (options.trust_error) return fail(options.trust_error->context("building download client"));
    const platform::HttpsGetOptions get_options{
        .root_certificates = options.root_certificates,
        .user_agent = std::string(download_user_agent),
        .time_limit = options.time_limit,
        .size_limit = options.size_limit,
    };
    auto r = platform::https_get(url, get_options, sink);
    if (r) return {};
    auto& failure = r.error();
    using Kind = platform::HttpsGetFailure::Kind;
    // A status failure becomes one flat message without the client's chain. Too-large keeps the
    // outer contexts and replaces only the innermost text. Plain and sink failures pass through
    // unchanged.
    switch (failure.kind) {
    case Kind::Status:
        return failf("Failed to download {}: HTTP {} from {}", file_name, platform::status_text(failure.status), url);
    case Kind::TooLarge:
        return fail(with_innermost(failure.error,
                                   fmt::format("{} is larger than the limit of {} bytes", what, options.size_limit)));
    case Kind::Failed:
    case Kind::Sink: break;
    }
    return fail(std::move(failure.error));
}

} // namespace brindle::install_script
