#pragma once
// One blocking HTTPS GET that trusts only the root certificates it is given: libcurl on POSIX
// systems, WinHTTP with a certificate check of its own on Windows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brindle::platform {

struct HttpsGetOptions {
    // The trusted root certificates, PEM; nothing else is trusted.
    std::string root_certificates;
    std::string user_agent;
    // Covers connecting, the request, the response headers and the whole body.
    std::chrono::milliseconds time_limit{60'000};
    // A body announced or grown past this many bytes fails the GET.
    std::uint64_t size_limit = std::numeric_limits<std::uint64_t>::max();
    // Redirects followed (https only) before the GET gives up.
    int max_redirects = 10;
};

// Receives the body of a 2xx answer as it arrives. An error stops the transfer and is returned
// unchanged (it is the sink's own, such as a file that cannot be written).
using HttpsBodySink = std::function<Result<void>(std::string_view bytes)>;

struct HttpsGetFailure {
    enum class Kind {
        // Setting up the client, the request, the TLS handshake, the redirects or reading the
        // body failed; the chain begins with "building download client", "GET <url>" or
        // "reading body of <url>".
        Failed,
        // The final answer's status is outside 2xx (`status`): "HTTP 404 Not Found from <url>".
        Status,
        // The body was announced (`announced_length`) or grew past the size limit: "reading body
        // of <url>", then "the server announced <n> bytes" for an announced one, then "the body
        // is larger than the limit of <n> bytes".
        TooLarge,
        // The sink's own error, unchanged.
        Sink,
    };
    Kind kind = Kind::Failed;
    Error error;
    long status = 0;
    std::optional<std::uint64_t> announced_length{};
};

template <class T = void>
using HttpsGetResult = std::expected<T, HttpsGetFailure>;

// Hands the body of a 2xx answer at `url` (https only) to `sink` as it arrives. A body is
// complete only when its end is proven: the announced length reached, the last chunk seen, or the
// server's TLS close (a client that cannot see that close refuses such a body before reading it).
// `url` in the texts is the address asked for, whatever redirects followed.
// Blocks: run it on a worker.
HttpsGetResult<> https_get(const std::string& url, const HttpsGetOptions& options, const HttpsBodySink& sink);

// Sets up the HTTP client library for the process. Call once from the main thread before other
// threads start; later calls do nothing.
void init_https_get();

} // namespace brindle::platform
