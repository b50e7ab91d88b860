// The script download over the WinHTTP client (platform/win/https_get.cpp) against real HTTPS
// servers on 127.0.0.1.
// scripts/test.d/50-windows.sh starts them (openssl s_server replaying canned answers from a
// folder, see serve_canned_answers there) and passes them in through the environment:
//   BRINDLE_TEST_HTTPS_PORT             the server, its certificate issued for IP 127.0.0.1
//   BRINDLE_TEST_HTTPS_WRONG_NAME_PORT  the same canned answers, certificate for another name
//   BRINDLE_TEST_HTTPS_CA               the CA that issued both certificates, PEM file
//   BRINDLE_TEST_HTTPS_OTHER_CA         an unrelated CA, PEM file
//   BRINDLE_TEST_HTTPS_SIGNED_SITES     "<case>=<port>;...": one server per signed-script case,
//                                       its install.ps1 and install.ps1.sig signed with this build
//                                       tree's test keys (serve_signed_sites there)
// Without them (a plain run on Windows) the server tests skip.
#ifdef _WIN32
#include "install_script/http_get.hpp"

#include <filesystem>
#include <map>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "install_script/download.hpp"
#include "install_script/signature.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace brindle::install_script {
namespace {

using namespace std::literals;

struct TestServers {
    std::string port, wrong_name_port, ca_pem, other_ca_pem;
};

std::optional<std::string> read_text_file(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path || !*path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::optional<TestServers>& test_servers() {
    static const std::optional<TestServers> servers = []() -> std::optional<TestServers> {
        const char* port = std::getenv("BRINDLE_TEST_HTTPS_PORT");
        const char* wrong_name_port = std::getenv("BRINDLE_TEST_HTTPS_WRONG_NAME_PORT");
        auto ca = read_text_file("BRINDLE_TEST_HTTPS_CA");
        auto other_ca = read_text_file("BRINDLE_TEST_HTTPS_OTHER_CA");
        if (!port || !wrong_name_port || !ca || !other_ca) return std::nullopt;
        return TestServers{port, wrong_name_port, *ca, *other_ca};
    }();
    return servers;
}

// What the large canned answer carries: the output of `seq 1 60000`.
std::string counting_lines() {
    std::string text;
    for (int i = 1; i <= 60000; ++i) text += std::to_string(i) + "\n";
    return text;
}

enum class Server { Named, WrongName, Refused };
enum class Roots { TestCa, OtherCa };

struct Case {
    std::string_view what;
    std::string path;
    Server server = Server::Named;
    Roots roots = Roots::TestCa;
    // A success: the body, byte for byte.
    std::optional<std::string> body;
    // A failure: its outermost message ("{url}" stands for the address asked for), and a text
    // somewhere in its chain.
    std::string message;
    std::string detail;
    std::chrono::milliseconds time_limit = 20s;
    std::uint64_t size_limit = script_size_limit;
};

// The body gathered in memory, as the download would write it to its file.
Result<std::string> get(const std::string& url, const DownloadOptions& options) {
    std::string body;
    auto r = http_get_script(url, "install.ps1", options, [&body](std::string_view bytes) -> Result<void> {
        body += bytes;
        return {};
    });
    if (!r) return fail(std::move(r.error()));
    return body;
}

TEST(WinHttpDownload, AnswersOfARealServer) {
    const auto& servers = test_servers();
    if (!servers) GTEST_SKIP() << "no test HTTPS servers (started by scripts/test.d/50-windows.sh)";

    const std::string script_path = "/wp-content/uploads/brindle-agent/install.ps1";
    const Case cases[] = {
        {"binary body, exact length", script_path, Server::Named, Roots::TestCa,
         std::string("Write-Host hi\r\n\0\x01\xff" "end\n"sv), "", ""},
        {"large chunked body", "/large", Server::Named, Roots::TestCa, counting_lines(), "",
         ""},
        {"ten relative redirects", "/r/10", Server::Named, Roots::TestCa, "redirected\n", "", ""},
        {"absolute redirect", "/absolute", Server::Named, Roots::TestCa, "redirected\n", "", ""},
        {"eleven redirects", "/r/11", Server::Named, Roots::TestCa, std::nullopt, "GET {url}", "redirects"},
        {"redirect to plain http", "/to-http", Server::Named, Roots::TestCa, std::nullopt, "GET {url}", "\"http\""},
        {"404", "/missing", Server::Named, Roots::TestCa, std::nullopt,
         "Failed to download install.ps1: HTTP 404 Not Found from {url}", ""},
        {"redirect without a location", "/moved-nowhere", Server::Named, Roots::TestCa, std::nullopt,
         "Failed to download install.ps1: HTTP 302 Found from {url}", ""},
        // Windows notices the server's close after 12 of the 1000 bytes; Wine only by the time limit.
        {"body shorter than announced", "/short", Server::Named, Roots::TestCa, std::nullopt,
         "reading body of {url}", "", 2s},
        // Only the connection's end would end it, and WinHTTP cannot tell a TLS close from a cut
        // connection: refused before the body is read (the server closes cleanly here).
        {"body without a length or chunks", "/no-length", Server::Named, Roots::TestCa, std::nullopt,
         "reading body of {url}", "neither a length nor chunks"},
        {"announced length over the size limit", script_path, Server::Named, Roots::TestCa, std::nullopt,
         "reading body of {url}", "the server announced 22 bytes: the script is larger than the limit of 21 bytes",
         20s, 21},
        {"chunked body growing past the size limit", "/large", Server::Named, Roots::TestCa, std::nullopt,
         "reading body of {url}", "the script is larger than the limit of 100000 bytes", 20s, 100000},
        {"server of an unrelated CA", script_path, Server::Named, Roots::OtherCa, std::nullopt, "GET {url}",
         "certificate"},
        {"certificate for another name", script_path, Server::WrongName, Roots::TestCa, std::nullopt, "GET {url}",
         "certificate"},
        {"connection refused", script_path, Server::Refused, Roots::TestCa, std::nullopt, "GET {url}",
         "connection with the server could not be established"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string port = c.server == Server::Named       ? servers->port
                                 : c.server == Server::WrongName ? servers->wrong_name_port
                                                                 : "1";
        const std::string url = fmt::format("https://127.0.0.1:{}{}", port, c.path);
        DownloadOptions options{"127.0.0.1:" + port, c.roots == Roots::TestCa ? servers->ca_pem : servers->other_ca_pem,
                                c.time_limit, c.size_limit};
        auto r = get(url, options);
        if (c.body) {
            ASSERT_TRUE(r.has_value()) << r.error().chain();
            EXPECT_EQ(*r, *c.body) << debug_quote(r->substr(0, 40));
            continue;
        }
        ASSERT_FALSE(r.has_value()) << debug_quote(r->substr(0, 40));
        EXPECT_EQ(r.error().message(), fmt::format(fmt::runtime(c.message), fmt::arg("url", url)));
        EXPECT_NE(r.error().chain().find(c.detail), std::string::npos) << r.error().chain();
        if (c.message.starts_with("GET ")) {
            EXPECT_GE(r.error().messages().size(), 2u) << r.error().chain();
        }
    }
}

#ifdef BRINDLE_SIGNING_FIXTURES
// The signed-script sites by case name; empty without them.
std::map<std::string, std::string> signed_sites() {
    std::map<std::string, std::string> sites;
    const char* all = std::getenv("BRINDLE_TEST_HTTPS_SIGNED_SITES");
    std::string_view rest = all ? all : "";
    while (!rest.empty()) {
        const auto item = rest.substr(0, rest.find(';'));
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
        if (auto eq = item.find('='); eq != std::string_view::npos)
            sites.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
    return sites;
}

// The whole way of a signed script on Windows: WinHTTP fetches install.ps1 and its .sig from the
// site, BCrypt checks the signature, and only a script that verifies reaches the cache; a refused
// one leaves the cached copy as it was.
TEST(WinHttpDownload, SignedScriptsEndToEnd) {
    const auto& servers = test_servers();
    const auto sites = signed_sites();
    if (!servers || sites.empty()) GTEST_SKIP() << "no signed script sites (started by scripts/test.d/50-windows.sh)";

    const std::string script = "Write-Host signed\r\n";
    const std::string portal = "<html><body>Please log in to the hotel network</body></html>\n";
    const std::string test_key(test::signing::test_key), second_key(test::signing::second_key);
    struct SignedCase {
        const char* what;
        const char* site;
        std::vector<std::string> keys;
        // The failure's chain after "the signature of install.ps1 from {url} did not verify: "
        // ("{url}" the script's address); empty for a success.
        std::string reason;
    };
    const SignedCase cases[] = {
        {"good signature", "good", {test_key}, ""},
        {"a second key in the list (rotation)", "good", {second_key, test_key}, ""},
        {"signed by an unknown key", "unknown-key", {test_key}, "install.ps1.sig matches none of the 1 built-in key"},
        {"the signing key retired", "good", {second_key}, "install.ps1.sig matches none of the 1 built-in key"},
        {"one flipped byte in the script", "flipped-byte", {test_key}, "install.ps1.sig matches none of the 1 built-in key"},
        {".sig missing (404)", "no-sig", {test_key}, "Failed to download install.ps1.sig: HTTP 404 Not Found from {url}.sig"},
        {"huge .sig", "huge-sig", {test_key},
         "reading body of {url}.sig: the server announced 5000 bytes: the signature is larger than the limit of 4096 "
         "bytes"},
        {"captive portal page served with 200 for every address", "captive-portal", {test_key},
         fmt::format("install.ps1.sig is not a DER-encoded ECDSA P-256 signature ({} bytes)", portal.size())},
    };
    const std::string earlier = "\xEF\xBB\xBFWrite-Host earlier\r\n", earlier_sig = "earlier signature";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sites.contains(c.site)) << c.site;
        test::TempDir dir;
        const auto cache = dir / "bootstrap-cache" / "install-main.ps1";
        DownloadOptions options{"127.0.0.1:" + sites.at(c.site), servers->ca_pem, 20s};
        options.script_keys = c.keys;
        const std::string url = download_url(options, ScriptKind::PowerShell);
        if (!c.reason.empty()) {
            test::write_file(cache, earlier);
            test::write_file(signature_path(cache), earlier_sig);
        }
        auto r = download_script_blocking(cache, options, ScriptKind::PowerShell);
        if (c.reason.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().chain();
            // Stored with the byte-order mark in front, which the check accepts.
            EXPECT_EQ(test::read_file(cache), "\xEF\xBB\xBF" + script);
            EXPECT_TRUE(check_cached_script(cache, c.keys, ScriptKind::PowerShell).has_value());
            // A cached copy changed after its check is refused at its next use.
            test::write_file(cache, "\xEF\xBB\xBFWrite-Host swapped\r\n");
            auto swapped = check_cached_script(cache, c.keys, ScriptKind::PowerShell);
            ASSERT_FALSE(swapped.has_value());
            EXPECT_EQ(swapped.error().message(), signature_failure_text("the cached install.ps1 at " + path_to_utf8(cache)));
            continue;
        }
        ASSERT_FALSE(r.has_value()) << "stored";
        std::string reason = c.reason;
        if (auto at = reason.find("{url}"); at != std::string::npos) reason.replace(at, 5, url);
        EXPECT_EQ(r.error().chain(), signature_failure_text("install.ps1 from " + url) + ": " + reason);
        EXPECT_EQ(test::read_file(cache), earlier) << "the cached copy was replaced";
        EXPECT_EQ(test::read_file(signature_path(cache)), earlier_sig);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.parent_path()),
                                std::filesystem::directory_iterator()),
                  2)
            << "a temporary file was left";
    }
}
#endif

// A server that takes the connection and never says a word: the TLS handshake waits on it.
TEST(WinHttpDownload, SilentServerHitsTheTimeLimit) {
    const auto& servers = test_servers();
    if (!servers) GTEST_SKIP() << "no test CA (set up by scripts/test.d/50-windows.sh)";
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string url = fmt::format("https://127.0.0.1:{}/install.ps1", silent.local_endpoint().port());
    DownloadOptions options{"", servers->ca_pem, std::chrono::milliseconds(500)};
    auto r = get(url, options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "GET " + url);
    EXPECT_NE(r.error().chain().find("timed out"), std::string::npos) << r.error().chain();
}

TEST(WinHttpDownload, UnusableRootsFailBeforeConnecting) {
    const std::string one_block = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    const std::pair<std::string, std::string> cases[] = {
        {"", "no root certificate"},
        {"not a certificate", "no root certificate"},
        {"-----BEGIN CERTIFICATE-----\nMIIB\n", "no end line"},
        {one_block, "root certificate 1"},
    };
    for (const auto& [pem, detail] : cases) {
        // Nothing listens on port 1: had the client connected, the failure would be a GET one.
        auto r = get("https://127.0.0.1:1/install.ps1", DownloadOptions{"", pem, 5s});
        ASSERT_FALSE(r.has_value()) << debug_quote(pem);
        EXPECT_EQ(r.error().message(), "building download client") << debug_quote(pem);
        EXPECT_NE(r.error().chain().find(detail), std::string::npos) << r.error().chain();
    }
}

} // namespace
} // namespace brindle::install_script
#endif // _WIN32
