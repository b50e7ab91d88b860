/*
 * Tests upgrade_cached_script, which rewrites a cached PowerShell install script so that it starts
 * with the byte-order mark and reports each outcome as one line through a ReportLine callback.
 * Each test writes into a fresh TempDir, runs the upgrade, then compares the file's bytes, the
 * collected report lines and sometimes the folder's entry count. The cases cover unmarked files of
 * any length, files that already have the mark, shell scripts, unreadable paths, and something
 * already sitting at the old temporary name. A last case runs a write that fails partway, inside a
 * helper process held under a file-size limit.
 */
#include "install_script/upgrade.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "support/bom.hpp"
#include "support/temp_dir.hpp"

namespace brindle::install_script {
namespace {

namespace fs = std::filesystem;

using test::bom;

// Collects every report line in order, so a test can compare the exact sequence. The callback from
// channel captures this object by pointer, so a Reports must outlive every call made through it.
struct Reports {
    std::vector<std::string> lines;
    ReportLine channel() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// Counts only the entries directly in the folder, without recursion. A count of 1 shows that only
// the script is left and no temporary file sits beside it.
std::size_t entries_in(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

TEST(UpgradeCachedScript, PrependsTheMarkToShortAndUnmarkedFiles) {
    // Every content here counts as unmarked, since each one must come back as the mark followed by
    // the content unchanged. The empty and one-byte files check that a file shorter than the mark
    // is still handled.
    const std::string cases[] = {"", "a", "\xEF\xBB", "Write-Host hi\r\n", "\xEF\xBB\xBE rest"};
    for (const auto& content : cases) {
        // A fresh folder for each case keeps the entry count of 1 meaningful.
        test::TempDir dir;
        fs::path script = dir / "install-main.ps1";
        test::write_file(script, content);
        Reports reports;
        upgrade_cached_script(script, reports.channel(), ScriptKind::PowerShell);
        // debug_quote names the failing case in the message, since some contents are raw bytes.
        EXPECT_EQ(test::read_file(script), bom + content) << debug_quote(content);
        EXPECT_EQ(reports.lines, std::vector<std::string>{"[bootstrap] upgraded cached " + path_to_utf8(script) +
                                                          " with UTF-8 BOM (#67193)"});
        EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file left beside the script";
    }
}

// A PowerShell file that already starts with the mark is not rewritten, and ScriptKind::Shell adds
// no mark at all. Neither call reports anything.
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
// The expected texts are built from the same error codes through the platform's own formatting, so
// the test can compare the warning lines exactly.
const std::string folder_read_error = platform::os_error_text({5 /* ERROR_ACCESS_DENIED */, std::system_category()});
#else
const std::string missing_error = std::error_code(ENOENT, std::generic_category()).message();
const std::string folder_read_error = std::error_code(EISDIR, std::generic_category()).message();
#endif

// A missing file and a folder both fail the read. Each gets one warning ending in the system's
// error text, and the upgrade goes no further.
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
    // The failed read must not create a file at the missing path.
    EXPECT_FALSE(fs::exists(missing));
}

// What is at the name the temporary file once had is not ours: a folder or a link someone put
// there is left as it is, the link's target too, and the upgrade still happens.
TEST(UpgradeCachedScript, WhatIsAtTheOldTempNameIsLeftAlone) {
    struct Case {
        const char* what;
        bool link;
    };
    std::vector<Case> cases{{"folder", false}};
    // Symbolic links are created only off Windows, so there only the folder case runs.
    if constexpr (!platform::is_windows) cases.push_back({"link", true});
    for (const auto& c : cases) {
        test::TempDir dir;
        fs::path script = dir / "install-main.ps1";
        test::write_file(script, "old");
        fs::path old_temp = dir / "install-main.ps1.tmp";
        const std::string precious = "someone else's file\n";
        if (c.link) {
            test::write_file(dir / "victim", precious);
            fs::create_symlink(dir / "victim", old_temp);
        } else {
            fs::create_directories(old_temp);
        }
        Reports reports;
        upgrade_cached_script(script, reports.channel(), ScriptKind::PowerShell);
        EXPECT_EQ(reports.lines, std::vector<std::string>{"[bootstrap] upgraded cached " + path_to_utf8(script) +
                                                          " with UTF-8 BOM (#67193)"})
            << c.what;
        EXPECT_EQ(test::read_file(script), bom + "old") << c.what;
        // symlink_status looks at the script itself, so this shows it is still a regular file and
        // has not become a link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(script))) << c.what;
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(old_temp));
            // The link's target keeps its bytes, so nothing was written through the link.
            EXPECT_EQ(test::read_file(dir / "victim"), precious);
        } else {
            EXPECT_TRUE(fs::is_directory(old_temp));
        }
    }
}

#ifndef _WIN32
// The write runs in a helper process, so the file-size limit binds the helper and not this test.
// The helper prints its report lines to standard output.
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
    // The helper must exit with status 0 even though the upgrade failed. If it does not, the
    // output it printed is shown.
    ASSERT_EQ(::pclose(out), 0) << printed;
    EXPECT_EQ(printed, "[bootstrap] WARNING: could not upgrade cached " + path_to_utf8(script) +
                           " with UTF-8 BOM: " + std::error_code(EFBIG, std::generic_category()).message() + "\n");
    // The script keeps its original two bytes.
    EXPECT_EQ(test::read_file(script), "ab");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the temporary file is removed";
}
#endif

} // namespace
} // namespace brindle::install_script
