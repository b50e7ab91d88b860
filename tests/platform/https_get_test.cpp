#include "platform/https_get.hpp"

#include <gtest/gtest.h>

#include "platform/http_status.hpp"

#ifdef BRINDLE_OPENSSL_TOOL
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "install_script/download_options.hpp"
#include "install_script/https_server.hpp"
#include "support/loopback_proxy.hpp"
#include "support/scoped_env.hpp"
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

// A port that nothing listens on (bound, then let go).
std::string closed_address() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return fmt::format("127.0.0.1:{}", a.local_endpoint().port());
}

// The download through a proxy named by the environment: CONNECT only, a Basic sign-in taken
// only from the proxy URL, no_proxy for going direct, and texts that name the proxy when it is
// the proxy that fails.
TEST(HttpsGet, GoesThroughTheProxyTheEnvironmentNames) {
    test::HttpsServer server;
    server.answer([](const std::string&) {
        test::HttpsAnswer a;
        a.body = "through";
        return a;
    });
    test::LoopbackProxy open_proxy;
    test::LoopbackProxy signing_proxy({"--basic", "ann:s@cret"});
    ASSERT_TRUE(open_proxy.started() && signing_proxy.started());
    const std::string url = fmt::format("https://{}/install.ps1", server.host());
    const std::string dead = closed_address();
    const std::string connect = fmt::format("CONNECT {} HTTP/1.1", server.host());
    // The built-in roots, which do not hold the test CA.
    const std::string other_root(install_script::built_in_root_certificates());


    struct Case {
        const char* what;
        const char* variable;
        std::string proxy_url;
        std::optional<std::string> no_proxy;
        const test::LoopbackProxy* proxy; // the one whose log is checked
        std::string log;            // what that proxy saw
        std::string chain;          // empty: the body arrives
        // Trust only the built-in roots, not the server's: the failure past the proxy.
        bool foreign_server = false;
    };
    const Case cases[] = {
        {"lower-case variable", "https_proxy", "http://" + open_proxy.address(), std::nullopt, &open_proxy,
         connect + " -> 200\n", ""},
        {"upper-case variable, no scheme", "HTTPS_PROXY", open_proxy.address(), std::nullopt, &open_proxy,
         connect + " -> 200\n", ""},
        {"no_proxy names the server: direct", "https_proxy", "http://" + open_proxy.address(), "localhost,127.0.0.1",
         &open_proxy, "", ""},
        {"sign-in in the proxy URL", "https_proxy", "http://ann:s%40cret@" + signing_proxy.address(), std::nullopt,
         &signing_proxy, connect + " -> 407\n" + connect + " -> 200\n", ""},
        {"sign-in asked for, none given", "https_proxy", "http://" + signing_proxy.address(), std::nullopt,
         &signing_proxy, connect + " -> 407\n",
         fmt::format("GET {}: the proxy {} answered 407 Proxy Authentication Required", url, signing_proxy.address())},
        {"wrong sign-in", "https_proxy", "http://ann:guess@" + signing_proxy.address(), std::nullopt, &signing_proxy,
         connect + " -> 407\n" + connect + " -> 407\n",
         fmt::format("GET {}: the proxy {} answered 407 Proxy Authentication Required", url, signing_proxy.address())},
        {"a server certificate not trusted, past the proxy", "https_proxy", "http://" + open_proxy.address(),
         std::nullopt, &open_proxy, connect + " -> 200\n",
         fmt::format("GET {}: through the proxy {}: ", url, open_proxy.address()), true},
        {"a proxy nobody listens on", "https_proxy", "http://" + dead, std::nullopt, nullptr, "",
         fmt::format("GET {}: connecting to the proxy {}", url, dead)},
        {"a proxy of another kind", "https_proxy", "socks5://" + dead, std::nullopt, nullptr, "",
         fmt::format("building download client: https_proxy \"socks5://{}\": only an http:// proxy is supported", dead)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = c.proxy ? c.proxy->requests() : "";
        test::ScopedEnv env;
        env.set("https_proxy", std::nullopt).set("HTTPS_PROXY", std::nullopt).set("no_proxy", std::nullopt)
            .set("NO_PROXY", std::nullopt).set("http_proxy", std::nullopt).set("all_proxy", std::nullopt)
            .set("ALL_PROXY", std::nullopt);
        env.set(c.variable, c.proxy_url).set("no_proxy", c.no_proxy);
        const HttpsGetOptions options{.root_certificates = c.foreign_server ? other_root : test::HttpsServer::ca_pem(),
                                      .user_agent = "https-get-test/1",
                                      .time_limit = std::chrono::seconds(20)};
        std::string body;
        auto r = https_get(url, options, [&](std::string_view bytes) -> Result<void> {
            body += bytes;
            return {};
        });
        if (c.chain.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().error.chain();
            EXPECT_EQ(body, "through");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, HttpsGetFailure::Kind::Failed);
            // The proxy's own words, when it could not be reached, follow the address.
            EXPECT_TRUE(r.error().error.chain().starts_with(c.chain)) << r.error().error.chain();
            EXPECT_EQ(r.error().error.chain().find("s@cret"), std::string::npos);
        }
        if (c.proxy) {
            EXPECT_EQ(c.proxy->requests().substr(before.size()), c.log);
        }
    }
}

// A proxy that is asked for a plain-HTTP page refuses it: the helper proxy only tunnels.
TEST(HttpsGet, LoopbackProxyRefusesPlainHttp) {
    test::LoopbackProxy proxy;
    ASSERT_TRUE(proxy.started());
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    auto colon = proxy.address().rfind(':');
    s.connect({boost::asio::ip::make_address("127.0.0.1"),
               static_cast<unsigned short>(std::stoi(proxy.address().substr(colon + 1)))});
    boost::asio::write(s, boost::asio::buffer(std::string_view("GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    std::string answer;
    boost::system::error_code ec;
    std::array<char, 512> buf;
    for (std::size_t n; (n = s.read_some(boost::asio::buffer(buf), ec)) > 0 && !ec;) answer.append(buf.data(), n);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 405 ")) << answer;
    EXPECT_EQ(proxy.requests(), "GET http://127.0.0.1/ HTTP/1.1 -> 405\n");
}
#endif

} // namespace
} // namespace brindle::platform
