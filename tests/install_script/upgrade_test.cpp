#include "install_script/upgrade.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "support/bom.hpp"
#include "support/temp_dir.hpp"

namespace brindle::install_script {
namespace {

namespace fs = std::filesystem;

using test::bom;

struct Reports {
    std::vector<std::string> lines;
    ReportLine channel() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(UpgradeCachedScript, PrependsTheMarkToShortAndUnmarkedFiles) {
    const std::string cases[] = {"", "a", "\xEF\xBB", "Write-Host hi\r\n", "\xEF\xBB\xBE rest"};
    for (const auto& content : cases) {
        test::TempDir dir;
        fs::path script = dir / "install-main.ps1";
        test::write_file(script, content);
        Reports reports;
        upgrade_cached_script(script, reports.channel(), ScriptKind::PowerShell);
        EXPECT_EQ(test::read_file(script), bom + content) << debug_quote(content);
        EXPECT_EQ(reports.lines, std::vector<std::string>{"[bootstrap] upgraded cached " + path_to_utf8(script) +
                                                          " with UTF-8 BOM (#67193)"});
        EXPECT_FALSE(fs::exists(dir / "install-main.ps1.tmp"));
    }
}

TEST(UpgradeCachedScript, LeavesMarkedFilesAndShellScriptsAlone) {
    test::TempDir dir;
    fs::path marked = dir / "install-a.ps1";
    test::write_file(marked, bom + "x");
    fs::path shell = dir / "install-a.sh";
    test::write_file(shell, "#!/bin/sh\n");
    Reports reports;
    upgrade_cached_script(marked, reports.channel(), ScriptKind::PowerShell);
    upgrade_cached_script(shell, reports.channel(), ScriptKind::Shell);
    EXPECT_EQ(test::read_file(marked), bom + "x");
    EXPECT_EQ(test::read_file(shell), "#!/bin/sh\n");
    EXPECT_TRUE(reports.lines.empty());
}

// What the system says when a file is missing, and when a folder is opened as a file.
#ifdef _WIN32
const std::string missing_error = platform::os_error_text({2 /* ERROR_FILE_NOT_FOUND */, std::system_category()});
const std::string folder_read_error = platform::os_error_text({5 /* ERROR_ACCESS_DENIED */, std::system_category()});
#else
const std::string missing_error = std::error_code(ENOENT, std::generic_category()).message();
const std::string folder_read_error = std::error_code(EISDIR, std::generic_category()).message();
#endif
const std::string folder_write_error = folder_read_error;

TEST(UpgradeCachedScript, UnreadableFileIsReportedAndLeft) {
    test::TempDir dir;
    Reports reports;
    fs::path missing = dir / "install-gone.ps1";
    upgrade_cached_script(missing, reports.channel(), ScriptKind::PowerShell);
    fs::path folder = dir / "install-dir.ps1";
    fs::create_directories(folder);
    upgrade_cached_script(folder, reports.channel(), ScriptKind::PowerShell);
    ASSERT_EQ(reports.lines.size(), 2u);
    EXPECT_EQ(reports.lines[0], "[bootstrap] WARNING: could not read cached script " + path_to_utf8(missing) +
                                    " for BOM check: " + missing_error);
    EXPECT_EQ(reports.lines[1], "[bootstrap] WARNING: could not read cached script " + path_to_utf8(folder) +
                                    " for BOM check: " + folder_read_error);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(UpgradeCachedScript, TempPathTakenByAFolderIsReportedAndLeft) {
    test::TempDir dir;
    fs::path script = dir / "install-main.ps1";
    test::write_file(script, "old");
    fs::path tmp = dir / "install-main.ps1.tmp";
    fs::create_directories(tmp);
    Reports reports;
    upgrade_cached_script(script, reports.channel(), ScriptKind::PowerShell);
    EXPECT_EQ(reports.lines, std::vector<std::string>{"[bootstrap] WARNING: could not upgrade cached " +
                                                      path_to_utf8(script) + " with UTF-8 BOM: " +
                                                      folder_write_error});
    EXPECT_EQ(test::read_file(script), "old");
    EXPECT_TRUE(fs::is_directory(tmp)); // not ours to delete
}

#ifndef _WIN32
TEST(UpgradeCachedScript, FailedWriteRemovesTheTempFileAndKeepsTheScript) {
    test::TempDir dir;
    fs::path script = dir / "install-main.ps1";
    test::write_file(script, "ab");
    // Two bytes fit under the limit, the mark and the content do not.
    std::string command = std::string(BRINDLE_HELPER_UPGRADE_UNDER_FILE_LIMIT) + " '" + script.string() + "' 2";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string printed;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) printed.append(buf, n);
    ASSERT_EQ(::pclose(out), 0) << printed;
    EXPECT_EQ(printed, "[bootstrap] WARNING: could not upgrade cached " + path_to_utf8(script) +
                           " with UTF-8 BOM: " + std::error_code(EFBIG, std::generic_category()).message() + "\n");
    EXPECT_EQ(test::read_file(script), "ab");
    EXPECT_FALSE(fs::exists(dir / "install-main.ps1.tmp"));
}
#endif

} // namespace
} // namespace brindle::install_script
