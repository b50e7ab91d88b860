/*
 * Builds the failure values an HTTPS GET reports, reads proxy settings from the environment, and
 * splits PEM root certificates. Each failure helper wraps an Error in the context text its Kind
 * promises. read_proxy_environment takes the first non-empty proxy variable, turns it into a
 * "host:port" address and an optional sign-in through parse_environment_proxy, and keeps the
 * no_proxy list raw. That list is split by no_proxy_entries, which both bypasses_proxy and
 * winhttp_bypass_list use. BodyReader checks each piece of a body against the size limit before
 * the sink sees it, and records the first failure.
 */
#include "platform/https_shared.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/http_status.hpp"
#include "platform/https_roots.hpp"

namespace brindle::platform {

HttpsGetFailure setup_failure(Error e) {
    return {.kind = HttpsGetFailure::Kind::Failed, .error = std::move(e).context("building download client")};
}

HttpsGetFailure get_failure(Error e, const std::string& url) {
    return {.kind = HttpsGetFailure::Kind::Failed, .error = std::move(e).context(fmt::format("GET {}", url))};
}

// The error is made fresh rather than wrapped. For 404 it reads "HTTP 404 Not Found from <url>",
// and `status` keeps the number so that callers can tell codes apart.
HttpsGetFailure status_failure(long status, const std::string& url) {
    return {.kind = HttpsGetFailure::Kind::Status,
            .error = Error(fmt::format("HTTP {} from {}", status_text(status), url)),
            .status = status};
}

HttpsGetFailure body_failure(Error e, const std::string& url) {
    return {.kind = HttpsGetFailure::Kind::Failed,
            .error = std::move(e).context(fmt::format("reading body of {}", url))};
}

namespace {

// The first of the variables that is set to something.
std::optional<std::pair<std::string_view, std::string>> first_set(std::initializer_list<std::string_view> names) {
    // An empty value counts as unset, so "https_proxy=" falls through to the next name in the
    // list.
    for (auto name : names)
        if (auto value = env_utf8(name); value && !value->empty()) return std::pair{name, std::move(*value)};
    return std::nullopt;
}

// Decodes %XX escapes, so "a%20b" becomes "a b". A '%' not followed by exactly two hex digits
// makes the whole text nullopt.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        // Fewer than two characters follow the '%'. For "ab%4" (size 4, i = 2), 2 + 2 >= 4, so it
        // is refused before from_chars could read past the end.
        if (i + 2 >= text.size()) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // The `end` check demands that both characters are hex digits, not just the first.
        if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// Lowers ASCII letters only, whatever the locale, and leaves other bytes as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

Result<EnvironmentProxy> parse_environment_proxy(std::string_view variable, std::string_view value) {
    auto bad = [&](std::string_view why) {
        return fail(Error(std::string(why)).context(fmt::format("{} \"{}\"", variable, value)));
    };
    std::string_view rest = trim_unicode(value);
    if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
        if (!ascii_iequals(rest.substr(0, scheme_end), "http"))
            return bad("only an http:// proxy is supported");
        rest.remove_prefix(scheme_end + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    EnvironmentProxy proxy;
    proxy.variable = std::string(variable);
    // The last '@' splits the text, so an unencoded '@' in the sign-in stays with the sign-in.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        std::size_t colon = userinfo.find(':');
        proxy.user = percent_decoded(userinfo.substr(0, colon));
        // A sign-in without a colon gets an empty password, not a missing one.
        proxy.password = percent_decoded(colon == std::string_view::npos ? "" : userinfo.substr(colon + 1));
        if (!proxy.user || !proxy.password) return bad("the sign-in is not percent-encoded properly");
    }
    std::string_view host = rest, port;
    // An IPv6 host keeps its brackets, so the colons in "[::1]:1080" cannot be mistaken for the
    // port separator.
    if (rest.starts_with('[')) {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return bad("the IPv6 address has no closing bracket");
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return bad("unexpected text after the address");
            port = rest.substr(close + 2);
        }
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host == "[]") return bad("no proxy host");
    // Used when no port is given, including for "[::1]:" with an empty port.
    unsigned number = 1080;
    if (!port.empty()) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // Refuses trailing text ("80a"), port 0 and ports above 65535.
        if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
            return bad(fmt::format("\"{}\" is not a port", port));
    }
    proxy.address = fmt::format("{}:{}", host, number);
    return proxy;
}

Result<ProxyEnvironment> read_proxy_environment() {
    ProxyEnvironment env;
    // A malformed proxy value fails the whole read instead of being ignored.
    if (auto named = first_set({"https_proxy", "HTTPS_PROXY"})) {
        auto proxy = parse_environment_proxy(named->first, named->second);
        if (!proxy) return fail(std::move(proxy.error()));
        env.proxy = std::move(*proxy);
    }
    if (auto list = first_set({"no_proxy", "NO_PROXY"})) env.no_proxy = std::move(list->second);
    return env;
}

std::vector<std::string_view> no_proxy_entries(std::string_view no_proxy) {
    std::vector<std::string_view> entries;
    // A lone "*" means every host. A "*" among other entries is dropped at the push below.
    if (trim_unicode(no_proxy) == "*") return {"*"};
    // `<=` lets the field after the last comma be read. "a,,b" yields "a" and "b", because empty
    // fields are skipped.
    for (std::size_t start = 0; start <= no_proxy.size();) {
        std::size_t comma = no_proxy.find(',', start);
        if (comma == std::string_view::npos) comma = no_proxy.size();
        std::string_view entry = trim_unicode(no_proxy.substr(start, comma - start));
        start = comma + 1;
        if (entry.starts_with('[')) {
            // "[::1]:80" gives "::1". Without a ']' the subtraction wraps, and substr then keeps
            // the rest: "[::1" gives "::1".
            entry = entry.substr(1, entry.find(']') - 1);
        } else if (entry.find(':') == entry.rfind(':') && entry.find(':') != std::string_view::npos) {
            entry = entry.substr(0, entry.find(':'));
        }
        while (entry.starts_with('.')) entry.remove_prefix(1);
        while (entry.ends_with('.')) entry.remove_suffix(1);
        if (!entry.empty() && entry != "*") entries.push_back(entry);
    }
    return entries;
}

// Case-insensitive suffix match on label boundaries. "example.com" matches "example.com" and
// "a.example.com" but not "badexample.com".
bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
    while (host.ends_with('.')) host.remove_suffix(1);
    for (std::string_view entry : no_proxy_entries(no_proxy)) {
        if (entry == "*") return true;
        if (entry.size() > host.size()) continue;
        std::string_view tail = host.substr(host.size() - entry.size());
        if (!std::ranges::equal(tail, entry, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); })) continue;
        // Either the whole host matched, or the character just before the matched tail is a dot.
        if (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.') return true;
    }
    return false;
}

// Joins entries with ';' for WinHTTP. A name entry also gets a "*." form, so "example.com" becomes
// "example.com;*.example.com", covering the subdomains that bypasses_proxy would match.
std::string winhttp_bypass_list(std::string_view no_proxy) {
    std::string list;
    for (std::string_view entry : no_proxy_entries(no_proxy)) {
        if (!list.empty()) list += ';';
        if (entry == "*") {
            list += '*';
            continue;
        }
        // An address has no names under it.
        const bool address = entry.find(':') != std::string_view::npos ||
                             entry.find_first_not_of("0123456789.") == std::string_view::npos;
        list += address ? std::string(entry) : fmt::format("{0};*.{0}", entry);
    }
    return list;
}

Error proxy_refused(std::string_view address, long status) {
    return Error(fmt::format("the proxy {} answered {}", address, status_text(status)));
}

Error proxy_unreachable(Error e, std::string_view address) {
    return std::move(e).context(fmt::format("connecting to the proxy {}", address));
}

Error through_proxy(Error e, std::string_view address) {
    return std::move(e).context(fmt::format("through the proxy {}", address));
}

Result<std::vector<std::string_view>> pem_certificate_blocks(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    std::vector<std::string_view> blocks;
    for (std::size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at)) {
        std::size_t stop = pem.find(end, at);
        // Blocks are counted from 1: the first block's missing end line is "certificate 1".
        if (stop == std::string_view::npos) return failf("certificate {} has no end line", blocks.size() + 1);
        stop += end.size();
        blocks.push_back(pem.substr(at, stop - at));
        at = stop;
    }
    return blocks;
}

Result<std::vector<std::string>> certificate_subjects(std::string_view pem) {
    auto blocks = pem_certificate_blocks(pem);
    if (!blocks) return fail(std::move(blocks.error()));
    if (blocks->empty()) return fail("no certificate in PEM form (\"-----BEGIN CERTIFICATE-----\")");
    std::vector<std::string> subjects;
    for (std::string_view block : *blocks) {
        auto subject = pem_block_subject(block);
        // Each earlier block pushed one subject, so size() + 1 is the number of the block that
        // failed.
        if (!subject) return failf("certificate {} cannot be read", subjects.size() + 1);
        subjects.push_back(std::move(*subject));
    }
    return subjects;
}

// With an announced length, "the server announced <n> bytes" sits outside the limit message in the
// chain.
HttpsGetFailure BodyReader::too_large(std::optional<std::uint64_t> announced) const {
    Error e(fmt::format("the body is larger than the limit of {} bytes", limit_));
    if (announced) e = std::move(e).context(fmt::format("the server announced {} bytes", *announced));
    HttpsGetFailure f = failed(std::move(e));
    f.kind = HttpsGetFailure::Kind::TooLarge;
    f.announced_length = announced;
    return f;
}

bool BodyReader::check_announced(std::uint64_t length) {
    // A length equal to the limit is accepted.
    if (length <= limit_) return true;
    failure_ = too_large(length);
    return false;
}

bool BodyReader::take(std::string_view bytes) {
    // Comparing with the room left instead of received_ + size cannot overflow, even with the
    // default limit of the largest uint64. received_ never exceeds limit_.
    if (bytes.size() > limit_ - received_) {
        failure_ = too_large(std::nullopt);
        return false;
    }
    received_ += bytes.size();
    if (auto r = sink_(bytes); !r) {
        // The sink's error is kept without added context, as Kind::Sink promises.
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
