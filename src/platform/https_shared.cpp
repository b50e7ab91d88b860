#include "platform/https_shared.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/http_status.hpp"

namespace brindle::platform {

HttpsGetFailure setup_failure(Error e) {
    return {.kind = HttpsGetFailure::Kind::Failed, .error = std::move(e).context("building download client")};
}

HttpsGetFailure get_failure(Error e, const std::string& url) {
    return {.kind = HttpsGetFailure::Kind::Failed, .error = std::move(e).context(fmt::format("GET {}", url))};
}

HttpsGetFailure status_failure(long status, const std::string& url) {
    return {.kind = HttpsGetFailure::Kind::Status,
            .error = Error(fmt::format("HTTP {} from {}", status_text(status), url)),
            .status = status};
}

HttpsGetFailure body_failure(Error e, const std::string& url) {
    return {.kind = HttpsGetFailure::Kind::Failed,
            .error = std::move(e).context(fmt::format("reading body of {}", url))};
}

HttpsGetFailure BodyReader::too_large(std::optional<std::uint64_t> announced) const {
    Error e(fmt::format("the body is larger than the limit of {} bytes", limit_));
    if (announced) e = std::move(e).context(fmt::format("the server announced {} bytes", *announced));
    HttpsGetFailure f = failed(std::move(e));
    f.kind = HttpsGetFailure::Kind::TooLarge;
    f.announced_length = announced;
    return f;
}

bool BodyReader::check_announced(std::uint64_t length) {
    if (length <= limit_) return true;
    failure_ = too_large(length);
    return false;
}

bool BodyReader::take(std::string_view bytes) {
    if (bytes.size() > limit_ - received_) {
        failure_ = too_large(std::nullopt);
        return false;
    }
    received_ += bytes.size();
    if (auto r = sink_(bytes); !r) {
        failure_ = HttpsGetFailure{.kind = HttpsGetFailure::Kind::Sink, .error = std::move(r.error())};
        return false;
    }
    return true;
}

HttpsGetFailure BodyReader::unproven_end() const {
    return failed(Error("the body has neither a length nor chunks and the connection ended without the server's TLS "
                        "close, so the body may be cut"));
}

} // namespace brindle::platform
