#include "platform/https_get.hpp"

#include <gtest/gtest.h>

#include "platform/http_status.hpp"

#ifdef BRINDLE_OPENSSL_TOOL
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "install_script/https_server.hpp"
#endif

namespace brindle::platform {
namespace {

TEST(StatusText, StandardPhraseOrUnknown) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(301), "301 Moved Permanently");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

#ifdef BRINDLE_OPENSSL_TOOL
// What a caller builds its own texts from: the kind of failure with its numbers, and a chain that
// speaks only of the GET.
TEST(HttpsGet, ReportsTheKindOfFailureWithItsNumbers) {
    using Kind = HttpsGetFailure::Kind;
    test::HttpsServer server;
    server.answer([](const std::string& path) {
        test::HttpsAnswer a;
        a.status = path == "/missing" ? 404 : 200;
        a.body = "twelve bytes";
        return a;
    });
    struct Case {
        const char* what;
        std::string path;
        std::uint64_t size_limit;
        bool sink_fails;
        // Nothing: the body arrives whole.
        std::optional<Kind> kind;
        long status;
        std::optional<std::uint64_t> announced;
        std::string chain; // "{url}" stands for the address asked for
    };
    const Case cases[] = {
        {"a body", "/body", 100, false, std::nullopt, 0, std::nullopt, ""},
        {"a body of exactly the limit", "/body", 12, false, std::nullopt, 0, std::nullopt, ""},
        {"a status outside 2xx", "/missing", 100, false, Kind::Status, 404, std::nullopt,
         "HTTP 404 Not Found from {url}"},
        {"an announced length over the limit", "/body", 11, false, Kind::TooLarge, 0, 12,
         "reading body of {url}: the server announced 12 bytes: the body is larger than the limit of 11 bytes"},
        {"the sink's own failure", "/body", 100, true, Kind::Sink, 0, std::nullopt, "disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = fmt::format("https://{}{}", server.host(), c.path);
        const HttpsGetOptions options{.root_certificates = test::HttpsServer::ca_pem(),
                                      .user_agent = "https-get-test/1",
                                      .time_limit = std::chrono::seconds(20),
                                      .size_limit = c.size_limit};
        std::string body;
        auto r = https_get(url, options, [&](std::string_view bytes) -> Result<void> {
            if (c.sink_fails) return fail("disk full");
            body += bytes;
            return {};
        });
        if (!c.kind) {
            ASSERT_TRUE(r.has_value()) << r.error().error.chain();
            EXPECT_EQ(body, "twelve bytes");
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, *c.kind);
        EXPECT_EQ(r.error().status, c.status);
        EXPECT_EQ(r.error().announced_length, c.announced);
        EXPECT_EQ(r.error().error.chain(), fmt::format(fmt::runtime(c.chain), fmt::arg("url", url)));
    }
    for (const auto& request : server.requests()) EXPECT_EQ(request.user_agent, "https-get-test/1");
}
#endif

} // namespace
} // namespace brindle::platform
