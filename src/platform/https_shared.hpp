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

// ---- proxies named by the environment -----------------------------------------------------------

// The proxy that https_proxy (or HTTPS_PROXY) names: an http:// address, optionally with a
// sign-in ("http://user:password@host:port"), which is then offered with Basic.
struct EnvironmentProxy {
    // The variable it came from, for the texts.
    std::string variable;
    // "host:port" (an IPv6 host in brackets); a missing port is 1080, as curl has it.
    std::string address;
    // Percent-decoded.
    std::optional<std::string> user;
    std::optional<std::string> password;
};

// What the environment says about proxies. The lower-case name of each variable wins over the
// upper-case one, and an empty value counts as unset.
struct ProxyEnvironment {
    std::optional<EnvironmentProxy> proxy;
    // The no_proxy (or NO_PROXY) list, as given.
    std::optional<std::string> no_proxy;
};

// A value that names no usable proxy (another scheme, no host, a bad port) is an error.
Result<ProxyEnvironment> read_proxy_environment();
// Reads one https_proxy value; `variable` is only for the texts.
Result<EnvironmentProxy> parse_environment_proxy(std::string_view variable, std::string_view value);

// Whether `host` (a name or an address, without port or brackets) is in a no_proxy list: "*"
// alone matches every host; otherwise each comma-separated entry (its leading dot and any
// ":port" ignored) matches that host and every host under it: "example.com" matches
// "example.com" and "www.example.com", not "notexample.com". Letter case does not matter.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

// The same list as a WinHTTP proxy bypass list: "example.com" becomes "example.com;*.example.com".
std::string winhttp_bypass_list(std::string_view no_proxy);

// The texts of a GET that went to a proxy: the proxy's own refusal ("the proxy <address> answered
// 407 Proxy Authentication Required"), a proxy that could not be reached (under "connecting to the
// proxy <address>"), and any other failure (under "through the proxy <address>").
Error proxy_refused(std::string_view address, long status);
Error proxy_unreachable(Error e, std::string_view address);
Error through_proxy(Error e, std::string_view address);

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
