#pragma once
// What the HTTPS clients share: the failures with their texts, and the body reader, which
// checks a size limit against the announced length before anything is read and against what
// arrives while it is read, and hands the body to the sink piece by piece instead of holding it
// in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <expected>
#include <utility>

#include "base/error.hpp"
#include "platform/https_get.hpp"

namespace brindle::platform {

// Under "building download client".
HttpsGetFailure setup_failure(Error e);
// Under "GET <url>".
HttpsGetFailure get_failure(Error e, const std::string& url);
// "HTTP <status text> from <url>".
HttpsGetFailure status_failure(long status, const std::string& url);
// Under "reading body of <url>".
HttpsGetFailure body_failure(Error e, const std::string& url);

inline std::unexpected<HttpsGetFailure> fail_get(HttpsGetFailure f) { return std::unexpected(std::move(f)); }

class BodyReader {
public:
    BodyReader(const std::string& url, std::uint64_t limit, const HttpsBodySink& sink)
        : url_(url), limit_(limit), sink_(sink) {}

    // The length the answer announces. False when it is over the limit: the body must not be
    // read (failure()).
    bool check_announced(std::uint64_t length);

    // Hands a piece on. False stops the transfer: the body has outgrown the limit or the sink
    // failed (failure()).
    bool take(std::string_view bytes);

    // Why the reader stopped the transfer, if it did.
    const std::optional<HttpsGetFailure>& failure() const { return failure_; }

    // A failure of reading the body, under "reading body of <url>".
    HttpsGetFailure failed(Error e) const { return body_failure(std::move(e), url_); }

    // The failure of a 2xx body whose end is not proven: no Content-Length, not chunked, and no
    // TLS close seen (or none that the client can see).
    HttpsGetFailure unproven_end() const;

private:
    HttpsGetFailure too_large(std::optional<std::uint64_t> announced) const;

    const std::string& url_;
    std::uint64_t limit_;
    const HttpsBodySink& sink_;
    std::uint64_t received_ = 0;
    std::optional<HttpsGetFailure> failure_;
};

} // namespace brindle::platform
