// The install script run with real PowerShell 7: what reaches the window of its error output.
#include "powershell/install_script.hpp"
#include "bootstrap/event.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/pwsh.hpp"
#include "support/recording_app.hpp"

namespace brindle::powershell {
namespace {

namespace fs = std::filesystem;

TEST(RunInstallScriptWithPwsh, ErrorsReachTheWindowAsPlainTextAndTheLogAsTheyCame) {
    auto pwsh = test::find_pwsh();
    if (!pwsh) GTEST_SKIP() << test::no_pwsh;
    test::TempDir t;
    test::PwshAsSystemPowershell interpreter(*pwsh, t);
    test::LogCapture log;
    test::RecordingApp app;
    const fs::path script = fs::path(BRINDLE_SOURCE_DIR) / "tests" / "powershell" / "fixtures" / "errors.ps1";
    const std::optional<std::string> stage = "errors";
    boost::asio::io_context io;
    auto r = test::co_run(io, run_install_script(stage, bootstrap::script_lines_as_events(app, stage), script, {},
                                                 nullptr, std::nullopt, {}, ScriptKind::PowerShell));
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->exit_code, 3) << r->stderr_text;

    std::vector<std::string> stderr_lines;
    for (const auto& p : app.payloads()) {
        EXPECT_EQ(p.find("\\u001b"), std::string::npos) << p;
        EXPECT_EQ(p.find('\x1b'), std::string::npos) << p;
        auto e = nlohmann::json::parse(p);
        if (e["stream"] == "stderr") stderr_lines.push_back(e["line"]);
    }
    EXPECT_EQ(stderr_lines, (std::vector<std::string>{"Write-Error: plain failure", "Write-Error: forced colour"}));
    // Asked for plain output, PowerShell writes none; the colour forced on still comes, and the
    // log keeps it, escaped.
    EXPECT_TRUE(log.contains(" WARN bootstrap.log: stderr: Write-Error: plain failure stage=\"errors\"\n")) << log.text();
    EXPECT_TRUE(log.contains("stderr: \\x1b[31;1mWrite-Error: ")) << log.text();
}

} // namespace
} // namespace brindle::powershell
