// The proxy that https_proxy / no_proxy name, read the way curl documents them: "https_proxy"
// before "HTTPS_PROXY", a proxy URL of the form [scheme://][user:password@]host[:port] whose port
// defaults to 1080, and a no_proxy list of host names each matching itself and the hosts under it
// ("*" alone matching all) (curl's ENVIRONMENT section of curl(1), CURLOPT_PROXY(3) and
// CURLOPT_NOPROXY(3)).
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/https_shared.hpp"
#include "support/scoped_env.hpp"

namespace brindle::platform {
namespace {

TEST(EnvironmentProxy, ReadsAddressAndSignIn) {
    struct Case {
        const char* value;
        const char* address; // nullptr: refused
        std::optional<std::string> user, password;
        const char* error = "";
    };
    const Case cases[] = {
        {"http://proxy.corp:3128", "proxy.corp:3128", std::nullopt, std::nullopt},
        {"proxy.corp:3128", "proxy.corp:3128", std::nullopt, std::nullopt},
        {"HTTP://proxy.corp:3128/", "proxy.corp:3128", std::nullopt, std::nullopt},
        {"http://proxy.corp", "proxy.corp:1080", std::nullopt, std::nullopt},
        {"http://[::1]:8080", "[::1]:8080", std::nullopt, std::nullopt},
        {"http://ann:s%40cret%3A1@proxy.corp:3128", "proxy.corp:3128", "ann", "s@cret:1"},
        {"http://DOMAIN%5Cann:pw@proxy.corp:8080", "proxy.corp:8080", "DOMAIN\\ann", "pw"},
        {"http://ann@proxy.corp:8080", "proxy.corp:8080", "ann", ""},
        {"socks5://proxy.corp:1080", nullptr, {}, {}, "https_proxy \"socks5://proxy.corp:1080\": only an http:// proxy is supported"},
        {"https://proxy.corp:443", nullptr, {}, {}, "https_proxy \"https://proxy.corp:443\": only an http:// proxy is supported"},
        {"http://proxy.corp:http", nullptr, {}, {}, "https_proxy \"http://proxy.corp:http\": \"http\" is not a port"},
        {"http://proxy.corp:70000", nullptr, {}, {}, "https_proxy \"http://proxy.corp:70000\": \"70000\" is not a port"},
        {"http://:3128", nullptr, {}, {}, "https_proxy \"http://:3128\": no proxy host"},
        {"http://ann:%zz@proxy.corp", nullptr, {}, {}, "https_proxy \"http://ann:%zz@proxy.corp\": the sign-in is not percent-encoded properly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto r = parse_environment_proxy("https_proxy", c.value);
        if (!c.address) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().chain(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_EQ(r->address, c.address);
        EXPECT_EQ(r->user, c.user);
        EXPECT_EQ(r->password, c.password);
    }
}

#ifndef _WIN32
// (Windows has one variable for both spellings of a name.)
TEST(EnvironmentProxy, LowerCaseNamesWinAndEmptyMeansUnset) {
    struct Case {
        const char* what;
        std::optional<std::string> lower, upper, no_lower, no_upper;
        std::optional<std::string> variable, address, no_proxy;
    };
    const Case cases[] = {
        {"none set", {}, {}, {}, {}, {}, {}, {}},
        {"upper case alone", {}, "a:1", {}, "x.corp", "HTTPS_PROXY", "a:1", "x.corp"},
        {"lower case first", "b:2", "a:1", "y.corp", "x.corp", "https_proxy", "b:2", "y.corp"},
        {"an empty lower case one is unset", "", "a:1", "", "x.corp", "HTTPS_PROXY", "a:1", "x.corp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv env;
        env.set("https_proxy", c.lower).set("HTTPS_PROXY", c.upper).set("no_proxy", c.no_lower).set("NO_PROXY", c.no_upper);
        auto r = read_proxy_environment();
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_EQ(r->proxy.has_value(), c.address.has_value());
        if (r->proxy) {
            EXPECT_EQ(r->proxy->variable, c.variable);
            EXPECT_EQ(r->proxy->address, c.address);
        }
        EXPECT_EQ(r->no_proxy, c.no_proxy);
    }
}

#endif

TEST(EnvironmentProxy, NoProxyMatchesHostsAndTheirSubdomains) {
    struct Case {
        const char* list;
        const char* host;
        bool bypass;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "notexample.com", false},
        {"example.com", "example.com.other", false},
        {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true},
        {"EXAMPLE.com", "www.Example.COM", true},
        {"example.com:443", "example.com", true},
        {"localhost, 127.0.0.1", "127.0.0.1", true},
        {"localhost,127.0.0.1", "127.0.0.2", false},
        {"*", "anything.at.all", true},
        {"*.example.com", "www.example.com", false},
        {"::1", "::1", true},
        {"[::1]:443", "::1", true},
        {"", "example.com", false},
        {",,", "example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.host);
        EXPECT_EQ(bypasses_proxy(c.list, c.host), c.bypass);
    }
}

// WinHTTP's bypass list takes "*" as a wildcard within a name and matches a name without its
// subdomains, so each entry is given twice (WINHTTP_PROXY_INFO, lpszProxyBypass).
TEST(EnvironmentProxy, NoProxyAsWinHttpBypassList) {
    struct Case {
        const char* list;
        const char* bypass;
    };
    const Case cases[] = {
        {"example.com", "example.com;*.example.com"},
        {" .corp.example , 10.0.0.1:8080,[::1]:443", "corp.example;*.corp.example;10.0.0.1;::1"},
        {"*", "*"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(winhttp_bypass_list(c.list), c.bypass);
    }
}

} // namespace
} // namespace brindle::platform
