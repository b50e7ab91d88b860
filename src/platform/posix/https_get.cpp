// The HTTPS GET on POSIX systems, with libcurl over OpenSSL.
#include "platform/https_get.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "base/text.hpp"
#include "platform/https_shared.hpp"

namespace brindle::platform {

namespace curl {
namespace {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct Transfer {
    Transfer(CURL* h, const std::string& url, std::uint64_t limit, const HttpsBodySink& sink)
        : easy(h), body(url, limit, sink) {}
    CURL* easy;
    BodyReader body;
    // Set once the headers of a 2xx answer are complete: later failures happen while reading the body.
    bool in_body = false;
    // A final status outside 2xx seen in the headers; the transfer is stopped there.
    long rejected_status = 0;
    // Of the answer being read: sent in chunks, and the server's TLS close seen after it.
    bool chunked = false;
    bool tls_closed = false;
};

// The transfer running on this thread, for the TLS callback, which carries no pointer of ours.
thread_local Transfer* current_transfer = nullptr;

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->chunked = false;
        t->tls_closed = false;
    } else if (ascii_istarts_with(line, "transfer-encoding:") && line.find("chunked") != std::string_view::npos) {
        t->chunked = true;
    }
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_success(status)) {
        t->in_body = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            // Over the limit: stopped before its body.
            if (!t->body.check_announced(static_cast<std::uint64_t>(length))) return 0;
        }
    } else if (status >= 400 || status < 100) {
        // Its body is never used; no reason to wait for it.
        t->rejected_status = status;
        return 0;
    }
    // 1xx answers precede the real one; 3xx answers are followed or end the transfer.
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return t->body.take(std::string_view(data, size * count)) ? size * count : 0;
}

// A body without a length or chunks ends where the connection ends, and only the server's TLS
// close (its close_notify alert) tells that end from a cut connection; libcurl takes both as the
// end. The alert is watched for here.
void on_ssl_info(const SSL*, int where, int ret) {
    const bool received_alert = (where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT;
    if (received_alert && (ret & 0xFF) == SSL_AD_CLOSE_NOTIFY && current_transfer) current_transfer->tls_closed = true;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(ssl_ctx), &on_ssl_info);
    return CURLE_OK;
}

Error curl_error(CURLcode code, const char* detail) {
    return Error(detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code)));
}

// The proxy is the environment's, read here rather than left to libcurl, so that the texts can
// name it and an unusable value fails instead of being passed over. libcurl is given the
// no_proxy list itself: it follows redirects on its own and applies the list to every hop.
void set_proxy(const auto& set, const ProxyEnvironment& env) {
    static const std::string none;
    set(CURLOPT_NOPROXY, env.no_proxy ? env.no_proxy->c_str() : none.c_str());
    if (!env.proxy) {
        // An empty proxy is no proxy, whatever the environment says.
        set(CURLOPT_PROXY, none.c_str());
        return;
    }
    const std::string address = "http://" + env.proxy->address;
    set(CURLOPT_PROXY, address.c_str());
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    // The proxy's answer to CONNECT is not the server's: keep it out of the header callback.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (env.proxy->user) {
        // A sign-in that was written down: offered in whatever scheme the proxy asks for.
        set(CURLOPT_PROXYUSERNAME, env.proxy->user->c_str());
        set(CURLOPT_PROXYPASSWORD, env.proxy->password.value_or("").c_str());
        set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
}

// The host the transfer was last talking to (after redirects), for telling whether it went
// through the proxy.
std::string last_host(CURL* h) {
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return {};
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, effective, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string out(host);
    curl_free(host);
    if (out.starts_with('[') && out.ends_with(']')) out = out.substr(1, out.size() - 2);
    return out;
}

// A failure of a transfer that went through the proxy, told by what the proxy did.
Error proxy_error(CURL* h, CURLcode rc, Error e, const EnvironmentProxy& proxy) {
    long connect_code = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code != 0 && !is_success(connect_code)) return proxy_refused(proxy.address, connect_code);
    if (connect_code == 0 && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY))
        return proxy_unreachable(std::move(e), proxy.address);
    return through_proxy(std::move(e), proxy.address);
}

Result<void> set_options(CURL* h, Transfer& t, const std::string& url, const HttpsGetOptions& options,
                         const ProxyEnvironment& proxy, char* error_buffer) {
    curl_blob certificates{const_cast<char*>(options.root_certificates.data()), options.root_certificates.size(),
                           CURL_BLOB_COPY};
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the given roots are trusted: switch off the library's compiled-in bundle and folder.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &certificates);
    set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    set_proxy(set, proxy);
    if (rc != CURLE_OK) return fail(curl_error(rc, error_buffer));
    return {};
}

} // namespace
} // namespace curl

void init_https_get() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpsGetResult<> https_get(const std::string& url, const HttpsGetOptions& options, const HttpsBodySink& sink) {
    using namespace curl;
    init_https_get();
    Easy easy(curl_easy_init());
    if (!easy) return fail_get(setup_failure(Error("could not create an HTTP client")));
    auto proxy = read_proxy_environment();
    if (!proxy) return fail_get(setup_failure(std::move(proxy.error())));
    Transfer t(easy.get(), url, options.size_limit, sink);
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (auto r = set_options(easy.get(), t, url, options, *proxy, error_buffer); !r)
        return fail_get(setup_failure(std::move(r.error())));

    current_transfer = &t;
    CURLcode rc = curl_easy_perform(easy.get());
    current_transfer = nullptr;
    if (t.rejected_status != 0) return fail_get(status_failure(t.rejected_status, url));
    if (t.body.failure()) return fail_get(*t.body.failure());
    if (rc != CURLE_OK) {
        Error e = curl_error(rc, error_buffer);
        const bool proxied = proxy->proxy && !(proxy->no_proxy && bypasses_proxy(*proxy->no_proxy, last_host(easy.get())));
        if (proxied) e = proxy_error(easy.get(), rc, std::move(e), *proxy->proxy);
        return fail_get(t.in_body ? t.body.failed(std::move(e)) : get_failure(std::move(e), url));
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) return fail_get(status_failure(status, url));
    // HTTP/2 and later frame every body, so only an HTTP/1 body can end with the connection.
    long version = CURL_HTTP_VERSION_NONE;
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_VERSION, &version);
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const bool framed = version >= CURL_HTTP_VERSION_2_0 || length >= 0 || t.chunked;
    if (!framed && !t.tls_closed) return fail_get(t.body.unproven_end());
    return {};
}

} // namespace brindle::platform
