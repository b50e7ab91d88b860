// The WinHTTP client (platform/win/https_get.cpp) through the loopback proxy named by https_proxy,
// and with extra roots, against the HTTPS server that scripts/test.d/50-windows.sh starts
// (BRINDLE_TEST_HTTPS_PORT, its CA in the PEM file BRINDLE_TEST_HTTPS_CA, an unrelated CA in
// BRINDLE_TEST_HTTPS_OTHER_CA). Without them the tests skip.
#ifdef _WIN32
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "install_script/download_options.hpp"
#include "install_script/http_get.hpp"
#include "platform/https_get.hpp"
#include "support/loopback_proxy.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::platform {
namespace {

struct Server {
    std::string port;
    std::string ca_file, other_ca_file;
};

std::optional<Server> test_server() {
    const char* port = std::getenv("BRINDLE_TEST_HTTPS_PORT");
    const char* ca = std::getenv("BRINDLE_TEST_HTTPS_CA");
    const char* other = std::getenv("BRINDLE_TEST_HTTPS_OTHER_CA");
    if (!port || !ca || !other) return std::nullopt;
    return Server{port, ca, other};
}

// The canned answer of 50-windows.sh for the script's address.
constexpr std::string_view script_body = std::string_view("Write-Host hi\r\n\0\1\377end\n", 22);

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

void clear_proxy_variables(test::ScopedEnv& env) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY"})
        env.set(name, std::nullopt);
}

TEST(HttpsGetWin, GoesThroughTheProxyTheEnvironmentNames) {
    auto server = test_server();
    if (!server) GTEST_SKIP() << "no test HTTPS server (run by scripts/test.d/50-windows.sh)";
    // Not on the server's address: Wine's WinHTTP tells the proxy from the server by host name
    // alone, and sends no CONNECT to a proxy on the server's own host.
    test::LoopbackProxy open_proxy({"--listen", "127.0.0.2"});
    test::LoopbackProxy signing_proxy({"--basic", "ann:s@cret", "--listen", "127.0.0.2"});
    ASSERT_TRUE(open_proxy.started() && signing_proxy.started());
    const std::string host = "127.0.0.1:" + server->port;
    const std::string url = fmt::format("https://{}/wp-content/uploads/brindle-agent/install.ps1", host);
    const std::string connect = fmt::format("CONNECT {} HTTP/1.1", host);
    const std::string ca = test::read_file(server->ca_file);

    struct Case {
        const char* what;
        const char* variable;
        std::string proxy_url;
        std::optional<std::string> no_proxy;
        const test::LoopbackProxy* proxy;
        // What the proxy saw: empty for nothing; "CONNECT" for at least one tunnel opened.
        bool tunnelled;
        std::string chain; // empty: the body arrives
        // Wine's WinHTTP (8.0) sends no Proxy-Authorization with CONNECT, not even Basic
        // credentials set before the request: a sign-in cannot be shown there.
        bool beyond_wine = false;
    };
    const Case cases[] = {
        {"lower-case variable", "https_proxy", "http://" + open_proxy.address(), std::nullopt, &open_proxy, true, ""},
        {"upper-case variable", "HTTPS_PROXY", open_proxy.address(), std::nullopt, &open_proxy, true, ""},
        {"no_proxy names the server", "https_proxy", "http://" + open_proxy.address(), "127.0.0.1", &open_proxy,
         false, ""},
        {"sign-in in the proxy URL", "https_proxy", "http://ann:s%40cret@" + signing_proxy.address(), std::nullopt,
         &signing_proxy, true, "", true},
        {"sign-in asked for, none given", "https_proxy", "http://" + signing_proxy.address(), std::nullopt,
         &signing_proxy, false,
         fmt::format("GET {}: the proxy {} answered 407 Proxy Authentication Required", url, signing_proxy.address())},
    };
    // Wine's WinHTTP (8.0) sends the request inside the tunnel in absolute form ("GET https://host/
    // path"), which openssl s_server leaves unanswered: under Wine a tunnelled download runs into
    // its time limit, and only what the proxy saw, and the texts of a refusal, are checked.
    const bool wine = under_wine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (wine && c.beyond_wine) continue;
        const std::string before = c.proxy->requests();
        test::ScopedEnv env;
        clear_proxy_variables(env);
        env.set(c.variable, c.proxy_url).set("no_proxy", c.no_proxy);
        const bool body_expected = c.chain.empty() && !(wine && c.tunnelled);
        const HttpsGetOptions options{.root_certificates = ca, .user_agent = "https-proxy-test/1",
                                      .time_limit = std::chrono::seconds(body_expected || !c.chain.empty() ? 20 : 5)};
        std::string body;
        auto r = https_get(url, options, [&](std::string_view bytes) -> Result<void> {
            body += bytes;
            return {};
        });
        if (body_expected) {
            ASSERT_TRUE(r.has_value()) << r.error().error.chain();
            EXPECT_EQ(body, script_body);
        } else if (!c.chain.empty()) {
            ASSERT_FALSE(r.has_value());
            // Wine's WinHTTP goes on to TLS after a refused CONNECT, so it never sees the 407;
            // the failure still names the proxy.
            if (wine) {
                EXPECT_TRUE(r.error().error.chain().starts_with(
                    fmt::format("GET {}: through the proxy {}: ", url, c.proxy->address())))
                    << r.error().error.chain();
            } else {
                EXPECT_EQ(r.error().error.chain(), c.chain);
            }
        }
        const std::string seen = c.proxy->requests().substr(before.size());
        EXPECT_EQ(seen.find(connect + " -> 200") != std::string::npos, c.tunnelled) << seen;
        if (!c.chain.empty()) {
            EXPECT_NE(seen.find(connect + " -> 407"), std::string::npos) << seen;
        }
    }
}

TEST(HttpsGetWin, ExtraRootsAreTrustedBesideTheOthers) {
    auto server = test_server();
    if (!server) GTEST_SKIP() << "no test HTTPS server (run by scripts/test.d/50-windows.sh)";
    test::TempDir dir;
    const auto garbage = dir / "garbage.pem";
    test::write_file(garbage, "not a certificate\n");
    const std::string host = "127.0.0.1:" + server->port;
    struct Case {
        const char* what;
        std::optional<std::string> variable;
        bool downloads;
        std::string chain_start;
    };
    const std::string context = "building download client: reading the extra root certificates ";
    const Case cases[] = {
        {"unset: the server's root is not trusted", std::nullopt, false, "GET https://" + host},
        {"the server's root", server->ca_file, true, ""},
        {"a missing file", path_to_utf8(dir / "missing.pem"), false, context + path_to_utf8(dir / "missing.pem")},
        {"a garbage file", path_to_utf8(garbage), false,
         context + path_to_utf8(garbage) + " named by BRINDLE_EXTRA_CA_CERTS: no certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv env("BRINDLE_EXTRA_CA_CERTS", c.variable);
        clear_proxy_variables(env);
        install_script::DownloadOptions options{host, test::read_file(server->other_ca_file), std::chrono::seconds(20)};
        options = install_script::with_extra_roots(std::move(options), install_script::extra_roots_from_environment());
        std::string body;
        auto r = install_script::http_get_script(
            install_script::download_url(options, install_script::ScriptKind::PowerShell), "install.ps1", options,
            [&](std::string_view bytes) -> Result<void> {
                body += bytes;
                return {};
            });
        if (c.downloads) {
            ASSERT_TRUE(r) << r.error().chain();
            EXPECT_EQ(body, script_body);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().chain().starts_with(c.chain_start)) << r.error().chain();
        }
    }
    auto roots = install_script::read_extra_roots(server->ca_file);
    ASSERT_TRUE(roots) << roots.error().chain();
    ASSERT_EQ(roots->subjects.size(), 1u);
    EXPECT_NE(roots->subjects[0].find("Brindle Test ca"), std::string::npos) << roots->subjects[0];
}

} // namespace
} // namespace brindle::platform
#endif
