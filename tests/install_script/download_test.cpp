// Downloads against a real HTTPS server on 127.0.0.1.
#ifdef BRINDLE_OPENSSL_TOOL
#include "install_script/download.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/https_get.hpp"
#include "install_script/https_server.hpp"
#include "install_script/raw_tls_server.hpp"
#include "install_script/run_sync.hpp"
#include "support/bom.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::install_script {
namespace {

namespace fs = std::filesystem;
using test::HttpsAnswer;

class HttpClientEnvironment : public ::testing::Environment {
    void SetUp() override { platform::init_https_get(); }
};
// Registered during static initialisation, so the HTTPS client is set up once before any test
// runs; gtest takes ownership of the environment object.
[[maybe_unused]] const auto* http_client_environment =
    ::testing::AddGlobalTestEnvironment(new HttpClientEnvironment);

using test::bom;

HttpsAnswer ok(std::string body) {
    HttpsAnswer a;
    a.body = std::move(body);
    return a;
}
// Carries the body "error page". The status tests show that such a body never reaches the cache.
HttpsAnswer status(int code) {
    HttpsAnswer a;
    a.status = code;
    a.body = "error page";
    return a;
}
HttpsAnswer redirect(std::string location) {
    HttpsAnswer a;
    a.status = 302;
    a.location = std::move(location);
    return a;
}

// Each test gets a fresh local HTTPS server and temporary folder. The default cache path sits
// under home/bootstrap-cache, which does not exist until a download or test creates it.
class DownloadScript : public ::testing::Test {
protected:
    // Trusts only the test server's CA and allows 20 seconds in total. Tests copy these options
    // and change a single field.
    DownloadOptions options() const {
        return DownloadOptions{server.host(), test::HttpsServer::ca_pem(), std::chrono::seconds(20)};
    }
    // The address download_url builds for the server and kind. The expected error messages are
    // built from it.
    std::string url(ScriptKind kind = ScriptKind::PowerShell) const { return download_url(options(), kind); }
    Result<void> download(const fs::path& cache, ScriptKind kind = ScriptKind::PowerShell) const {
        return download(cache, options(), kind);
    }
    static Result<void> download(const fs::path& cache, DownloadOptions opts, ScriptKind kind) {
        // run_sync drives the download coroutine to completion and returns its result.
        return test::run_sync(download_script(cache, std::move(opts), kind));
    }

    test::HttpsServer server;
    test::TempDir dir;
    fs::path cache = dir / "home" / "bootstrap-cache" / "install-main.ps1";
};

TEST_F(DownloadScript, StoresTheBodyWithTheMarkOnlyForPowerShell) {
    std::string big(300000, '\0');
    // Because 7 is odd, i*7 taken modulo 256 runs through all 256 byte values in each block of
    // 256, so the 300000-byte body holds zeros and every other byte value.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    struct Case {
        ScriptKind kind;
        std::string body, stored;
    };
    // PowerShell bodies get the mark added unless they already begin with it, and an empty body is
    // stored as the mark alone. Shell bodies are stored byte for byte, even when they start with a
    // mark.
    const Case cases[] = {
        {ScriptKind::PowerShell, "Write-Host hi\r\n", bom + "Write-Host hi\r\n"},
        {ScriptKind::PowerShell, bom + "Write-Host hi\r\n", bom + "Write-Host hi\r\n"},
        {ScriptKind::PowerShell, "", bom},
        {ScriptKind::PowerShell, big, bom + big},
        {ScriptKind::Shell, "#!/bin/sh\n", "#!/bin/sh\n"},
        {ScriptKind::Shell, bom + "echo\n", bom + "echo\n"},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        // The target sits under folders that do not exist yet, so the download must create them.
        fs::path target = home / "missing" / "home" / "bootstrap-cache" / "install-main.x";
        // A file at the name temporary files once had is not ours: it stays as it is.
        const fs::path stranger = home / "missing" / "home" / "bootstrap-cache" / "install-main.x.tmp";
        test::write_file(stranger, std::string(400000, 'z'));
        server.answer([&](const std::string&) { return ok(c.body); });
        auto r = download(target, c.kind);
        ASSERT_TRUE(r.has_value()) << r.error().chain();
        EXPECT_EQ(test::read_file(target), c.stored) << debug_quote(c.body.substr(0, 20));
        EXPECT_EQ(fs::file_size(stranger), 400000u);
        // Exactly two entries are expected: the script and the 400000-byte stranger, which is left
        // untouched.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
        EXPECT_EQ(entries, 2u) << "no temporary file left beside the script";
    }
    // One request is made per case: the first case is PowerShell and the last is Shell, and each
    // request carries the same user agent.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests.front().path, "/wp-content/uploads/brindle-agent/install.ps1");
    EXPECT_EQ(requests.back().path, "/wp-content/uploads/brindle-agent/install.sh");
    for (const auto& req : requests) EXPECT_EQ(req.user_agent, "brindle-setup/0.0.1");
}

TEST_F(DownloadScript, StatusOutside2xxFailsAndLeavesTheCacheUntouched) {
    // 304 counts as a failure too, since only 2xx is accepted. A status with no known reason
    // phrase is shown as "<unknown status code>".
    const std::pair<int, std::string> cases[] = {
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {599, "599 <unknown status code>"},
        {304, "304 Not Modified"},
    };
    test::write_file(cache, "previous copy");
    for (const auto& [code, text] : cases) {
        server.answer([code](const std::string&) { return status(code); });
        auto r = download(cache);
        ASSERT_FALSE(r.has_value()) << code;
        EXPECT_EQ(r.error().chain(), "Failed to download install.ps1: HTTP " + text + " from " + url());
        EXPECT_EQ(test::read_file(cache), "previous copy");
    }
    server.answer([](const std::string&) { return status(404); });
    auto r = download(dir / "install-x.sh", ScriptKind::Shell);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(),
              "Failed to download install.sh: HTTP 404 Not Found from " + url(ScriptKind::Shell));
}

// The script's address redirects `hops` times through /r/<n> before the script is served.
void serve_after_redirects(test::HttpsServer& server, int hops) {
    // The first request is not under /r/, so left starts at hops. Each redirect counts down; with
    // hops = 10 the requests go to the script path, then /r/9 and on down to /r/0, which serves
    // the body, making 11 requests in all.
    server.answer([hops](const std::string& path) {
        int left = path.starts_with("/r/") ? std::stoi(path.substr(3)) : hops;
        if (left == 0) return ok("Write-Host redirected");
        return redirect("/r/" + std::to_string(left - 1));
    });
}

TEST_F(DownloadScript, FollowsUpToTenRedirects) {
    serve_after_redirects(server, 10);
    auto r = download(cache);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(test::read_file(cache), bom + "Write-Host redirected");
    EXPECT_EQ(server.requests().size(), 11u);
}

// With 11 hops the body would only come on the twelfth request, one redirect too many. The error
// sits under the GET message and the old copy stays.
TEST_F(DownloadScript, EleventhRedirectFails) {
    test::write_file(cache, "previous copy");
    serve_after_redirects(server, 11);
    auto r = download(cache);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "GET " + url());
    EXPECT_NE(r.error().chain().find("redirects"), std::string::npos) << r.error().chain();
    EXPECT_EQ(test::read_file(cache), "previous copy");
}

TEST_F(DownloadScript, RedirectToPlainHttpIsRefused) {
    server.answer([&](const std::string& path) {
        if (path.starts_with("/wp-content/")) return redirect("http://" + server.host() + "/plain");
        return ok("must not be fetched");
    });
    auto r = download(cache);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "GET " + url());
    EXPECT_NE(r.error().chain().find("\"http\""), std::string::npos) << r.error().chain();
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(server.requests().size(), 1u);
}

// The server sends the headers and then holds back the body, and the limit is cut to 1 second.
TEST_F(DownloadScript, StalledBodyHitsTheTotalTimeLimitWithoutBlockingTheRuntime) {
    server.answer([](const std::string&) {
        HttpsAnswer a = ok(std::string(1000, 'x'));
        a.stall_body = true;
        return a;
    });
    test::write_file(cache, "previous copy");
    DownloadOptions opts = options();
    opts.time_limit = std::chrono::seconds(1);

    boost::asio::io_context io;
    std::vector<std::string> order;
    std::optional<Result<void>> result;
    boost::asio::co_spawn(io, download_script(cache, opts, ScriptKind::PowerShell),
                          [&](std::exception_ptr, Result<void> r) {
                              order.push_back("download done");
                              result.emplace(std::move(r));
                          });
    boost::asio::steady_timer timer(io, std::chrono::milliseconds(50));
    timer.async_wait([&](boost::system::error_code) { order.push_back("timer fired"); });
    io.run();

    // The 50 ms timer fires while the download is still waiting, which shows that the download
    // waits on the shared io_context instead of blocking its thread.
    EXPECT_EQ(order, (std::vector<std::string>{"timer fired", "download done"}));
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error().message(), "reading body of " + url());
    EXPECT_NE(result->error().chain().find("timed out"), std::string::npos) << result->error().chain();
    EXPECT_EQ(test::read_file(cache), "previous copy");
}

TEST_F(DownloadScript, UnreachableHostFailsUnderGet) {
    DownloadOptions opts = options();
    // Port 1 on loopback normally has no listener. The failure is reported under the GET message
    // with at least one cause beneath it.
    opts.host = "127.0.0.1:1";
    auto r = download(cache, opts, ScriptKind::PowerShell);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "GET https://127.0.0.1:1/wp-content/uploads/brindle-agent/install.ps1");
    EXPECT_GE(r.error().messages().size(), 2u);
}

TEST_F(DownloadScript, TrustsOnlyTheGivenRoots) {
    // The built-in set does not hold the test CA, and the usual places for local additions are
    // not consulted.
    fs::path ca_file = dir / "ca.pem";
    test::write_file(ca_file, test::HttpsServer::ca_pem());
    test::ScopedEnv env;
    // These variables all point at a file or folder holding the test CA. The download still fails
    // on the certificate, so none of them are read.
    env.set("SSL_CERT_FILE", ca_file.string()).set("SSL_CERT_DIR", dir.path().string())
        .set("CURL_CA_BUNDLE", ca_file.string());
    server.answer([](const std::string&) { return ok("x"); });
    DownloadOptions opts = options();
    opts.root_certificates = std::string(built_in_root_certificates());
    auto r = download(cache, opts, ScriptKind::PowerShell);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "GET " + url());
    EXPECT_NE(r.error().chain().find("certificate"), std::string::npos) << r.error().chain();
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(DownloadScript, FileStepFailuresNameTheirStep) {
    server.answer([](const std::string&) { return ok("Write-Host"); });
    // The expected texts come from the generic category, so they match the platform's wording for
    // these errors.
    const std::string not_a_dir = std::error_code(ENOTDIR, std::generic_category()).message();
    const std::string is_a_dir = std::error_code(EISDIR, std::generic_category()).message();

    // The cache folder's place is taken by a file.
    test::write_file(dir / "blocked", "file");
    // dir/blocked is a file, so the cache folder cannot be created under it. No request is made,
    // which shows that the folder is made before the download starts.
    auto r = download(dir / "blocked" / "bootstrap-cache" / "install-main.ps1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(),
              "creating bootstrap-cache parent dir " + path_to_utf8(dir / "blocked" / "bootstrap-cache") + ": " +
                  not_a_dir);
    EXPECT_TRUE(server.requests().empty());

    // The temporary file cannot be made: its name (the script's name and a random part) is too
    // long for the file system.
    const std::string long_name(250, 'n');
    // The 250-character name fits, but the temporary file's name adds a dot, a random part and
    // ".tmp", and that exceeds the file system's name limit.
    r = download(dir / "c1" / long_name);
    ASSERT_FALSE(r.has_value());
    const std::string temp_prefix = "creating temp file " + path_to_utf8(dir / "c1" / long_name) + ".";
    EXPECT_TRUE(r.error().chain().starts_with(temp_prefix)) << r.error().chain();
    EXPECT_TRUE(r.error().chain().ends_with(".tmp: " + std::error_code(ENAMETOOLONG, std::generic_category()).message()))
        << r.error().chain();

    // The cached script's place is taken by a folder: the finished temp file is removed.
    fs::create_directories(dir / "c2" / "install-main.ps1" / "inside");
    r = download(dir / "c2" / "install-main.ps1");
    ASSERT_FALSE(r.has_value());
    const std::string chain = r.error().chain();
    EXPECT_TRUE(chain.starts_with("renaming " + path_to_utf8(dir / "c2" / "install-main.ps1") + ".")) << chain;
    EXPECT_TRUE(chain.ends_with(".tmp \u2192 " + path_to_utf8(dir / "c2" / "install-main.ps1") + ": " + is_a_dir))
        << chain;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "c2")) ++entries;
    EXPECT_EQ(entries, 1u) << "nothing left beside the folder in the way";
}

#ifndef _WIN32
// A link planted at the name the temporary file once had (or at any other name) is never
// written through: the script lands in the cache as a file of its own.
TEST_F(DownloadScript, ALinkPlantedBesideTheCacheIsNotWrittenThrough) {
    const std::string precious = "someone else's file\n";
    const fs::path victim = dir / "victim";
    test::write_file(victim, precious);
    fs::create_directories(cache.parent_path());
    fs::create_symlink(victim, cache.parent_path() / "install-main.ps1.tmp");
    server.answer([](const std::string&) { return ok("Write-Host fresh"); });
    auto r = download(cache);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache)));
    EXPECT_EQ(test::read_file(cache), bom + "Write-Host fresh");
    EXPECT_EQ(test::read_file(victim), precious);
    EXPECT_TRUE(fs::is_symlink(cache.parent_path() / "install-main.ps1.tmp"));
}
#endif

// Answers sent byte for byte by a TLS server that may end the connection without a TLS close.
TEST_F(DownloadScript, OnlyABodyWithAProvenEndIsStored) {
    using End = test::RawTlsServer::End;
    const std::string script = "Write-Host one\nWrite-Host two\n";
    const std::string half = script.substr(0, 10);
    struct Case {
        const char* what;
        std::string answer;
        End end;
        bool stored;
    };
    // A body is stored only when its end is proven: a TLS close when no length is given, the
    // announced length fully read, or the final zero-size chunk. half is the first 10 bytes of the
    // script.
    const Case cases[] = {
        {"no length, half the body, connection cut",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + half, End::Cut, false},
        {"no length, HTTP/1.0, connection cut", "HTTP/1.0 200 OK\r\n\r\n" + half, End::Cut, false},
        {"no length, whole body, TLS close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + script, End::TlsClose,
         true},
        {"short length, connection cut",
         fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", script.size()) + half, End::Cut, false},
        {"short length, TLS close",
         fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", script.size()) + half, End::TlsClose, false},
        {"chunks without the last one, TLS close",
         fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n", half.size(), half),
         End::TlsClose, false},
        {"length reached, connection cut",
         fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", script.size()) + script, End::Cut, true},
        {"last chunk seen, connection cut",
         fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", script.size(),
                     script),
         End::Cut, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RawTlsServer raw(c.answer, c.end);
        DownloadOptions opts = options();
        opts.host = raw.host();
        test::write_file(cache, "previous copy");
        // Shell kind adds no mark, so a stored body must equal the script exactly.
        auto r = download(cache, opts, ScriptKind::Shell);
        if (c.stored) {
            ASSERT_TRUE(r.has_value()) << r.error().chain();
            EXPECT_EQ(test::read_file(cache), script);
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "reading body of " + download_url(opts, ScriptKind::Shell)) << r.error().chain();
        EXPECT_EQ(test::read_file(cache), "previous copy");
    }
}

TEST_F(DownloadScript, ScriptsOverTheSizeLimitFailAndLeaveTheCache) {
    using End = test::RawTlsServer::End;
    const std::uint64_t limit = 1000;
    const std::string at_limit(limit, 'a'), over(limit + 1, 'b');
    auto with_length = [](const std::string& body) {
        return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()) + body;
    };
    auto chunked = [](const std::string& body) {
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Splits the body into chunks of 300 bytes, each with its size in hex. A 1000-byte body
        // becomes 12c, 12c, 12c and 64, followed by the last chunk of 0.
        for (std::size_t at = 0; at < body.size(); at += 300)
            out += fmt::format("{:x}\r\n{}\r\n", body.substr(at, 300).size(), body.substr(at, 300));
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string answer;
        End end;
        std::string detail; // empty: stored
    };
    // 1073741824 is 2^30. The server stalls after sending part of the body, so a quick failure
    // shows that the announced length alone was enough to reject it.
    const Case cases[] = {
        {"exactly the limit, with a length", with_length(at_limit), End::TlsClose, ""},
        {"exactly the limit, chunked", chunked(at_limit), End::TlsClose, ""},
        {"one byte over, chunked", chunked(over), End::TlsClose, "the script is larger than the limit of 1000 bytes"},
        {"one byte over, no length", "HTTP/1.0 200 OK\r\n\r\n" + over, End::TlsClose,
         "the script is larger than the limit of 1000 bytes"},
        // The body is never sent: failing fast shows that it was not waited for.
        {"an announced length over the limit",
         "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" + at_limit, End::Stall,
         "the server announced 1073741824 bytes: the script is larger than the limit of 1000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RawTlsServer raw(c.answer, c.end);
        DownloadOptions opts = options();
        opts.host = raw.host();
        opts.size_limit = limit;
        test::write_file(cache, "previous copy");
        auto r = download(cache, opts, ScriptKind::Shell);
        if (c.detail.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().chain();
            EXPECT_EQ(test::read_file(cache), at_limit);
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().chain(), "reading body of " + download_url(opts, ScriptKind::Shell) + ": " + c.detail);
        EXPECT_EQ(test::read_file(cache), "previous copy");
    }
    // 4u * 1024 * 1024 is 4194304 bytes.
    EXPECT_EQ(built_in_download_options().size_limit, 4u * 1024 * 1024) << "the build's default";
}

} // namespace
} // namespace brindle::install_script
#endif // BRINDLE_OPENSSL_TOOL
