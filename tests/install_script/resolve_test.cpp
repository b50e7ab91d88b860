// Resolution against a real HTTPS server on 127.0.0.1.
#ifdef BRINDLE_OPENSSL_TOOL
#include "install_script/resolve.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "install_script/https_server.hpp"
#include "install_script/run_sync.hpp"
#include "support/bom.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::install_script {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using test::bom;
// A full 40-digit commit. The cache file carries it whole, while the report shortens it to its
// first 12 characters, as the cached-commit test shows.
const std::string sha40 = "0123456789abcdef0123456789abcdef01234567";

// Each test resolves against a live local HTTPS server and a home inside a fresh temporary
// directory, so the cache starts empty.
class ResolveInstallScript : public ::testing::Test {
protected:
    ResolveInstallScript() {
        // The handler reads serve_status and served when each request arrives, not when it is
        // installed, so a test can change them between resolves. The request path is ignored.
        server.answer([this](const std::string&) {
            test::HttpsAnswer a;
            a.status = serve_status;
            a.body = served;
            return a;
        });
    }

    DownloadOptions options() const {
        DownloadOptions o{host_override.empty() ? server.host() : host_override, test::HttpsServer::ca_pem(),
                          std::chrono::seconds(20)};
        o.trust_error = trust_error;
        return o;
    }
    Result<ResolvedScript> resolve(std::optional<std::string> commit, std::optional<std::string> branch,
                                   ScriptKind kind = ScriptKind::PowerShell) {
        // run_sync drives the coroutine to completion on its own io_context, and each progress
        // line is appended to reports in order.
        return test::run_sync(resolve_install_script(
            std::move(commit), std::move(branch), home, [this](std::string_view line) { reports.emplace_back(line); },
            kind, options()));
    }
    fs::path cache_dir() const { return home / "bootstrap-cache"; }
    std::string url(ScriptKind kind = ScriptKind::PowerShell) const { return download_url(options(), kind); }
    // This is the expected first line of a download attempt. It is built from options().host, so
    // it follows host_override.
    std::string downloading(std::string_view file, std::string_view what) const {
        return fmt::format("[bootstrap] downloading {} for {} from {}", file, what, options().host);
    }

    // Clears the dev-repo variable for the fixture's lifetime, so the surrounding environment
    // cannot switch resolution into dev mode; tests that want dev mode set it through env.
    test::ScopedEnv env{"BRINDLE_SETUP_DEV_REPO_ROOT", std::nullopt};
    test::HttpsServer server;
    test::TempDir dir;
    fs::path home = dir / "home";
    int serve_status = 200;
    std::string served = "Write-Host fresh";
    std::string host_override;
    std::optional<Error> trust_error;
    Lines reports;
};

// A dev checkout's script is used in place and left unchanged: "no mark" gains no byte-order mark
// even for PowerShell.
TEST_F(ResolveInstallScript, DevCheckoutIsUsedAsIs) {
    for (auto kind : {ScriptKind::PowerShell, ScriptKind::Shell}) {
        reports.clear();
        fs::path script = dir / "repo" / "scripts" / script_file_name(kind);
        test::write_file(script, "no mark");
        env.set("BRINDLE_SETUP_DEV_REPO_ROOT", path_to_utf8(dir / "repo"));
        auto r = resolve("abcdef1", std::nullopt, kind);
        ASSERT_TRUE(r.has_value()) << r.error().chain();
        EXPECT_EQ(r->path, script);
        EXPECT_EQ(r->source, ScriptSource::DevCheckout);
        EXPECT_EQ(r->commit_pin, std::optional<std::string>("abcdef1"));
        EXPECT_EQ(r->branch_pin, std::nullopt);
        EXPECT_EQ(reports, Lines{fmt::format("[bootstrap] dev mode \u2014 using local {} at {}",
                                             script_file_name(kind), path_to_utf8(script))});
        EXPECT_EQ(test::read_file(script), "no mark");
    }
    // The pins are handed on from a dev checkout too: they are checked all the same.
    auto r = resolve("not-a-sha", std::nullopt);
    // The dev root is still set, yet the malformed commit pin fails the resolve before any request
    // is made or any cache directory is created.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), "install script pin commit `not-a-sha` is not a valid git SHA");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(cache_dir()));
}

// A dev root whose scripts directory lacks the file does not stop resolution; the branch is
// downloaded as usual.
TEST_F(ResolveInstallScript, DevRootWithoutTheScriptFallsThrough) {
    fs::create_directories(dir / "repo" / "scripts");
    env.set("BRINDLE_SETUP_DEV_REPO_ROOT", path_to_utf8(dir / "repo"));
    auto r = resolve(std::nullopt, "main");
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(r->source, ScriptSource::Downloaded);
    EXPECT_EQ(reports.front(), downloading("install.ps1", "mutable ref main"));
}

TEST_F(ResolveInstallScript, PinFailuresEndTheResolution) {
    auto r = resolve("G123456", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), "install script pin commit `G123456` is not a valid git SHA");
    // A branch of only spaces counts as no pin at all: the error says none was supplied rather
    // than calling the branch invalid.
    r = resolve(std::nullopt, "   ");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), "no install-script pin supplied \u2014 installer cannot resolve a script source");
    // Pins are handed on to the script: one that is no SHA, or no branch name, is refused even
    // when the other would do.
    r = resolve("G123456", "main");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), "install script pin commit `G123456` is not a valid git SHA");
    r = resolve(sha40, "feature/x y");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), "install script pin branch \"feature/x y\" is not a valid branch name: it holds a "
                                 "space, a control character or one of ~ ^ : ? * [ \\");
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(server.requests().empty());
}

// A cached commit is used without any request even when its bytes are junk. The PowerShell copy
// gets a byte-order mark prepended in place.
TEST_F(ResolveInstallScript, CachedCommitNeedsNoNetworkEvenWhenDamaged) {
    fs::path cached = cache_dir() / ("install-" + sha40 + ".ps1");
    test::write_file(cached, "\x01garbage");
    auto r = resolve(sha40, "main");
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(r->path, cached);
    EXPECT_EQ(r->source, ScriptSource::Cached);
    EXPECT_EQ(reports, (Lines{"[bootstrap] using cached install.ps1 for 0123456789ab",
                              "[bootstrap] upgraded cached " + path_to_utf8(cached) + " with UTF-8 BOM (#67193)"}));
    EXPECT_EQ(test::read_file(cached), bom + "\x01garbage");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ResolveInstallScript, UncachedCommitIsDownloaded) {
    // A 12-digit SHA is accepted as a commit pin, and the cache file name uses it exactly as
    // given.
    auto r = resolve("0123456789ab", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    fs::path cached = cache_dir() / "install-0123456789ab.ps1";
    EXPECT_EQ(r->path, cached);
    EXPECT_EQ(r->source, ScriptSource::Downloaded);
    EXPECT_EQ(reports, (Lines{downloading("install.ps1", "commit 0123456789ab"),
                              "[bootstrap] cached to " + path_to_utf8(cached)}));
    // The downloaded PowerShell body is stored with the byte-order mark in front.
    EXPECT_EQ(test::read_file(cached), bom + "Write-Host fresh");
    // The address does not depend on the ref.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/wp-content/uploads/brindle-agent/install.ps1");
}

TEST_F(ResolveInstallScript, CachedBranchIsRefreshedOnEveryRun) {
    // Not every character of a valid branch name may stand in a file name.
    fs::path cached = cache_dir() / "install-feature_caf_.sh";
    test::write_file(cached, "old");
    served = "echo fresh\n";
    for (int run = 0; run < 2; ++run) {
        reports.clear();
        auto r = resolve(std::nullopt, "feature/caf\xC3\xA9", ScriptKind::Shell);
        ASSERT_TRUE(r.has_value()) << r.error().chain();
        EXPECT_EQ(r->path, cached);
        EXPECT_EQ(r->source, ScriptSource::Downloaded);
        EXPECT_EQ(r->branch_pin, std::optional<std::string>("feature/caf\xC3\xA9"));
        EXPECT_EQ(reports, (Lines{downloading("install.sh", "mutable ref feature/caf\xC3\xA9"),
                                  "[bootstrap] cached to " + path_to_utf8(cached)}));
        // A shell script is stored as served, with no mark, and each run overwrites the old copy,
        // hence two requests.
        EXPECT_EQ(test::read_file(cached), "echo fresh\n");
    }
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ResolveInstallScript, FailedRefreshFallsBackToTheStaleCopy) {
    fs::path cached = cache_dir() / "install-main.ps1";
    const std::string unreachable_url = "https://127.0.0.1:1/wp-content/uploads/brindle-agent/install.ps1";
    struct Case {
        const char* name;
        int status;
        std::string host;
        std::string cause_prefix;
    };
    // Only a prefix of each cause is fixed. For the unreachable host, the connect error that
    // follows the URL is not pinned.
    const Case cases[] = {
        {"HTTP error", 404, "", "Failed to download install.ps1: HTTP 404 Not Found from " + url()},
        {"unreachable", 200, "127.0.0.1:1", "GET " + unreachable_url + ": "},
    };
    for (const auto& c : cases) {
        reports.clear();
        // The copy is rewritten on each pass because the previous pass prepended a mark to it.
        test::write_file(cached, "stale");
        serve_status = c.status;
        // An empty host sends the request back to the test server.
        host_override = c.host;
        auto r = resolve(std::nullopt, "main");
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().chain();
        EXPECT_EQ(r->path, cached) << c.name;
        EXPECT_EQ(r->source, ScriptSource::Cached) << c.name;
        EXPECT_EQ(r->commit_pin, std::nullopt) << c.name;
        // There are three reports: the download attempt, the stale-copy warning, then the mark
        // upgrade applied to the stale copy.
        ASSERT_EQ(reports.size(), 3u) << c.name;
        EXPECT_EQ(reports[0], downloading("install.ps1", "mutable ref main")) << c.name;
        const std::string warning_start = "[bootstrap] WARNING: refresh failed for mutable ref main; using stale cached "
                                          "install.ps1 at " + path_to_utf8(cached) + ": " + c.cause_prefix;
        EXPECT_TRUE(reports[1].starts_with(warning_start)) << c.name << ": " << reports[1];
        EXPECT_EQ(reports[2], "[bootstrap] upgraded cached " + path_to_utf8(cached) + " with UTF-8 BOM (#67193)");
        EXPECT_EQ(test::read_file(cached), bom + "stale") << c.name;
    }
}

// A broken trust setup is not treated as a failed refresh. The stale copy is not used and stays
// unmarked, and no request reaches the server.
TEST_F(ResolveInstallScript, UnusableExtraRootsFailEvenWithAStaleCopy) {
    fs::path cached = cache_dir() / "install-main.ps1";
    test::write_file(cached, "stale");
    trust_error = Error("reading the extra root certificates /etc/roots.pem named by BRINDLE_EXTRA_CA_CERTS");
    auto r = resolve(std::nullopt, "main");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().chain().find("building download client"), std::string::npos) << r.error().chain();
    EXPECT_NE(r.error().chain().find("BRINDLE_EXTRA_CA_CERTS"), std::string::npos) << r.error().chain();
    EXPECT_EQ(reports, Lines{downloading("install.ps1", "mutable ref main")});
    EXPECT_EQ(test::read_file(cached), "stale");
    EXPECT_TRUE(server.requests().empty());
}

// With no cached copy, a failed download fails the resolve. The message is just the GET line, and
// nothing is written to the cache.
TEST_F(ResolveInstallScript, FailedDownloadWithoutStaleCopyFails) {
    host_override = "127.0.0.1:1";
    auto r = resolve(std::nullopt, "main", ScriptKind::Shell);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "GET https://127.0.0.1:1/wp-content/uploads/brindle-agent/install.sh");
    EXPECT_EQ(reports, Lines{downloading("install.sh", "mutable ref main")});
    EXPECT_FALSE(fs::exists(cache_dir() / "install-main.sh"));
}

} // namespace
} // namespace brindle::install_script
#endif // BRINDLE_OPENSSL_TOOL
