// The extra roots an administrator names in BRINDLE_EXTRA_CA_CERTS: trusted besides the built-in
// set, and an unusable file fails the download with its reason instead of being passed over.
#ifdef BRINDLE_OPENSSL_TOOL
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "install_script/download.hpp"
#include "install_script/download_options.hpp"
#include "install_script/https_server.hpp"
#include "install_script/run_sync.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::install_script {
namespace {

namespace fs = std::filesystem;

// A certificate block whose base64 is not a certificate.
constexpr std::string_view not_a_certificate = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                                               "-----END CERTIFICATE-----\n";

struct Files {
    test::TempDir dir;
    fs::path ca = dir / "proxy-ca.pem";
    fs::path two = dir / "two.pem";
    fs::path garbage = dir / "garbage.pem";
    fs::path bad_block = dir / "bad-block.pem";
    fs::path cut = dir / "cut.pem";
    fs::path missing = dir / "missing.pem";
    // A folder where the file is expected: unreadable even for root.
    fs::path folder = dir / "folder.pem";
    Files() {
        test::write_file(ca, test::HttpsServer::ca_pem());
        test::write_file(two, "# the proxy's roots\n" + test::HttpsServer::ca_pem() + "\n" +
                                  std::string(built_in_root_certificates().substr(
                                      0, built_in_root_certificates().find("-----END CERTIFICATE-----") + 26)));
        test::write_file(garbage, "this is not PEM at all\n");
        test::write_file(bad_block, test::HttpsServer::ca_pem() + std::string(not_a_certificate));
        const std::string pem = test::HttpsServer::ca_pem();
        test::write_file(cut, pem.substr(0, pem.size() / 2));
        fs::create_directories(folder);
    }
};

std::string context_of(const fs::path& p) {
    return "reading the extra root certificates " + path_to_utf8(p) + " named by BRINDLE_EXTRA_CA_CERTS";
}

TEST(ExtraRoots, ReadsEachCertificateOrSaysWhyNot) {
    Files f;
    struct Case {
        const char* what;
        fs::path file;
        std::size_t subjects; // 0: refused
        std::string chain_start;
    };
    const Case cases[] = {
        {"one root", f.ca, 1, ""},
        {"two roots with a comment", f.two, 2, ""},
        {"a missing file", f.missing, 0, context_of(f.missing) + ": "},
        {"a folder", f.folder, 0, context_of(f.folder) + ": "},
        {"garbage", f.garbage, 0, context_of(f.garbage) + ": no certificate in PEM form (\"-----BEGIN CERTIFICATE-----\")"},
        {"a block that is no certificate", f.bad_block, 0, context_of(f.bad_block) + ": certificate 2 cannot be read"},
        {"a cut file", f.cut, 0, context_of(f.cut) + ": certificate 1 has no end line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read_extra_roots(c.file);
        if (c.subjects == 0) {
            ASSERT_FALSE(r);
            // Ending in ": ", the system's own words for the error follow.
            if (c.chain_start.ends_with(": ")) {
                EXPECT_TRUE(r.error().chain().starts_with(c.chain_start)) << r.error().chain();
                EXPECT_GT(r.error().chain().size(), c.chain_start.size()) << "says why";
            } else {
                EXPECT_EQ(r.error().chain(), c.chain_start);
            }
            continue;
        }
        ASSERT_TRUE(r) << r.error().chain();
        ASSERT_EQ(r->subjects.size(), c.subjects);
        EXPECT_EQ(r->subjects[0], "CN=Brindle-Test-CA");
        EXPECT_EQ(r->file, c.file);
    }
}

// A server whose certificate comes from a root outside the built-in set (a TLS-inspecting proxy's,
// say) is trusted only when the variable names that root's file; an unusable file fails the
// download before anything is asked of the server.
TEST(ExtraRoots, DownloadTrustsTheNamedRootsBesideTheBuiltInOnes) {
    Files f;
    test::HttpsServer server;
    server.answer([](const std::string&) {
        test::HttpsAnswer a;
        a.body = "Write-Host hi";
        return a;
    });
    struct Case {
        const char* what;
        std::optional<fs::path> variable;
        bool downloads;
        std::string chain_start;
    };
    const std::string get = "GET https://" + server.host();
    const Case cases[] = {
        {"unset: built-in roots only", std::nullopt, false, get},
        {"empty: built-in roots only", fs::path(), false, get},
        {"the server's root", f.ca, true, ""},
        {"a file with that root among others", f.two, true, ""},
        {"a missing file", f.missing, false, "building download client: " + context_of(f.missing) + ": "},
        {"a garbage file", f.garbage, false, "building download client: " + context_of(f.garbage) + ": no certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv env("BRINDLE_EXTRA_CA_CERTS",
                            c.variable ? std::optional<std::string>(path_to_utf8(*c.variable)) : std::nullopt);
        DownloadOptions options{server.host(), std::string(built_in_root_certificates()), std::chrono::seconds(20)};
        options = with_extra_roots(std::move(options), extra_roots_from_environment());
        const std::size_t asked_before = server.requests().size();
        const fs::path cache = f.dir / "cache" / "install-main.ps1";
        fs::remove(cache);
        auto r = test::run_sync(download_script(cache, options, ScriptKind::PowerShell));
        if (c.downloads) {
            ASSERT_TRUE(r) << r.error().chain();
            EXPECT_TRUE(fs::exists(cache));
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().chain().starts_with(c.chain_start)) << r.error().chain();
        if (c.chain_start.starts_with("building")) {
            EXPECT_EQ(server.requests().size(), asked_before);
        }
        EXPECT_FALSE(fs::exists(cache));
    }
}

// The program's own options read the file at their first use in a process and keep what they read:
// checked in a process of its own (the death test's), whose first use this is.
TEST(ExtraRootsDeathTest, ReadOncePerRunWithEachSubjectLogged) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Files f;
    EXPECT_EXIT(
        {
            test::LogCapture log("info");
            test::ScopedEnv env("BRINDLE_EXTRA_CA_CERTS", path_to_utf8(f.two));
            const DownloadOptions first = built_in_download_options();
            fs::remove(f.two);
            const DownloadOptions second = built_in_download_options();
            const std::string text = log.text();
            std::size_t logged = 0;
            for (auto at = text.find("extra root certificate trusted"); at != std::string::npos;
                 at = text.find("extra root certificate trusted", at + 1))
                ++logged;
            const bool ok = !first.trust_error && !second.trust_error &&
                            first.root_certificates == second.root_certificates &&
                            first.root_certificates.find(test::HttpsServer::ca_pem()) != std::string::npos &&
                            logged == 2 && text.find("subject=CN=Brindle-Test-CA") != std::string::npos;
            std::fprintf(stderr, "%s", text.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace brindle::install_script
#endif
