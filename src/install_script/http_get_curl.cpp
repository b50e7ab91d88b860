/*
 * Fetches a script with libcurl using one easy handle per call: HTTPS only, TLS 1.2 or later, peer
 * and host verified against only the options' PEM roots, and at most ten redirects. The header and
 * body callbacks share a Transfer on the caller's stack. The header callback notes when a 2xx body
 * begins and stops a 4xx, 5xx or sub-100 answer at its headers; the body callback collects the
 * body in memory. Afterwards, a recorded rejection wins first, then a curl failure labelled by
 * whether the body had begun, then the final status.
 */
#include "install_script/http_get.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "install_script/http_status.hpp"

namespace brindle::install_script {

namespace {

// Lets unique_ptr free the handle on every return path of http_get_script.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct Transfer {
    CURL* easy = nullptr;
    std::string body;
    // Set once the headers of a 2xx answer are complete: later failures happen while reading the body.
    bool in_body = false;
    // A final status outside 2xx seen in the headers; the transfer is stopped there.
    long rejected_status = 0;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// libcurl calls this once per header line. Only the blank line that ends a response's headers
// matters, because the response code for that response is final by then.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_success(status)) {
        t->in_body = true;
    } else if (status >= 400 || status < 100) {
        // Its body is never used; no reason to wait for it.
        t->rejected_status = status;
        // Taking fewer bytes than offered makes curl abort the transfer. For example, a 404 sets
        // rejected_status to 404, perform then fails, and the caller reports HTTP 404 instead of
        // curl's error.
        return 0;
    }
    // 1xx answers precede the real one; 3xx answers are followed or end the transfer.
    return size * count;
}

// Returning the full count tells curl the chunk was taken; any other value would abort the
// transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body.append(data, size * count);
    return size * count;
}

// The error buffer names the specific failure; the generic text for the code is used only when
// curl wrote nothing there.
Error curl_error(CURLcode code, const char* detail) {
    return Error(detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code)));
}

Result<void> set_options(CURL* h, Transfer& t, const std::string& url, const DownloadOptions& options,
                         char* error_buffer) {
    // With CURL_BLOB_COPY curl copies the bytes during setopt, and the const_cast only fits
    // curl_blob's non-const field.
    curl_blob certificates{const_cast<char*>(options.root_certificates.data()), options.root_certificates.size(),
                           CURL_BLOB_COPY};
    const std::string user_agent(download_user_agent);
    CURLcode rc = CURLE_OK;
    // After the first failure, the remaining options are skipped and that first code is what gets
    // reported.
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the embedded set is trusted: switch off the library's compiled-in bundle and folder.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &certificates);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    if (rc != CURLE_OK) return fail(curl_error(rc, error_buffer));
    return {};
}

} // namespace

void init_download_client() {
    static std::once_flag once;
    // call_once keeps global initialisation to a single run even when worker threads download at
    // the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> http_get_script(const std::string& url, std::string_view file_name,
                                    const DownloadOptions& options) {
    init_download_client();
    Easy easy(curl_easy_init());
    if (!easy) return fail(Error("could not create an HTTP client").context("building download client"));
    Transfer t;
    t.easy = easy.get();
    // Zeroed so that an empty buffer means curl left no detail.
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (auto r = set_options(easy.get(), t, url, options, error_buffer); !r)
        return fail(std::move(r.error()).context("building download client"));

    CURLcode rc = curl_easy_perform(easy.get());
    auto status_failure = [&](long status) {
        return failf("Failed to download {}: HTTP {} from {}", file_name, status_text(status), url);
    };
    // This is checked before rc, because stopping from on_header always leaves rc non-OK.
    if (t.rejected_status != 0) return status_failure(t.rejected_status);
    if (rc != CURLE_OK) {
        auto context = t.in_body ? fmt::format("reading body of {}", url) : fmt::format("GET {}", url);
        return fail(curl_error(rc, error_buffer).context(std::move(context)));
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Catches a final answer that was neither 2xx nor rejected in the headers, such as a 3xx that
    // curl did not follow.
    if (!is_success(status)) return status_failure(status);
    return std::move(t.body);
}

} // namespace brindle::install_script
