/*
 * Tests launch_desktop. It starts the first existing build among paths::desktop_executables and
 * then asks the app to exit with code 0. A candidate that cannot start gives "failed to launch
 * <path>: <reason>". No build at all gives a message naming the release folder. After either error
 * no exit is requested.
 */
#include "bootstrap/desktop_launch.hpp"

#include <expected>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paths/locations.hpp"
#include "support/co_run.hpp"
#include "support/helper_processes.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace brindle::bootstrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The outcome with the error in its chain form, as callers show it.
std::expected<void, std::string> launch(test::RecordingApp& app, const fs::path& root) {
    // Runs the launch to completion and turns a failure into its {:#} chain text, so the tests can
    // compare plain strings.
    auto r = test::co_run(launch_desktop(app, root, 10ms));
    if (!r) return std::unexpected(fmt::format("{:#}", r.error()));
    return {};
}

// The desktop stand-in writes its working folder to "launched" beside itself
// (tests/helpers/desktop_app.cpp).
void install_app(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    // Copies the helper desktop program built with the tests into the candidate's place.
    fs::copy_file(BRINDLE_HELPER_DESKTOP_APP, exe);
}

TEST(DesktopLaunch, StartsTheFirstBuildThatExistsThenAsksToExit) {
    // Case 0 installs both candidates, so the first must win; case 1 installs only the second,
    // which must then be started.
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        test::TempDir dir;
        auto candidates = paths::desktop_executables(dir.path());
        install_app(candidates[1]);
        if (which == 0) install_app(candidates[0]);
        test::RecordingApp app;
        auto r = launch(app, dir.path());
        ASSERT_TRUE(r) << r.error();
        auto started = candidates[static_cast<std::size_t>(which)];
        EXPECT_EQ(test::read_text_when_written(started.parent_path() / "launched"),
                  started.parent_path().string() + "\n");
        EXPECT_EQ(app.exit_code(), 0);
        if (which == 0) {
            // With the first build present, the second is never started.
            EXPECT_FALSE(fs::exists(candidates[1].parent_path() / "launched"));
        }
    }
}

TEST(DesktopLaunch, AnExecutableThatCannotStartReportsItsPathAndTheReason) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
    };
    // Both cases leave something at the first candidate's path that exists but cannot be run.
    const Case cases[] = {
        {"a folder", [](const fs::path& exe) { fs::create_directories(exe); }},
        {"an empty file", [](const fs::path& exe) {
             test::write_file(exe, "");
             // Setting execute permission means the failure comes from the empty content, not from
             // a missing permission bit.
             fs::permissions(exe, fs::perms::owner_all);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        auto exe = paths::desktop_executables(dir.path())[0];
        c.make(exe);
        test::RecordingApp app;
        auto r = launch(app, dir.path());
        ASSERT_FALSE(r);
        const std::string prefix = "failed to launch " + exe.string() + ": ";
        EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
        // Something must follow the prefix: the system's reason for the failure.
        EXPECT_GT(r.error().size(), prefix.size()) << "the system's reason";
        // A failed launch must not ask the app to exit.
        EXPECT_FALSE(app.exit_code());
    }
}

TEST(DesktopLaunch, NoBuildNamesTheReleaseFolder) {
    test::TempDir dir;
    test::RecordingApp app;
    auto r = launch(app, dir.path());
    ASSERT_FALSE(r);
    // The message names the release folder and tells the user how to build and launch the desktop
    // by hand.
    EXPECT_EQ(r.error(), "Couldn't find a built Brindle Agent desktop at " +
                             paths::desktop_release_dir(dir.path()).string() +
                             ". The desktop build step may have been skipped or failed. Run `brindle-agent desktop` "
                             "from a terminal to build and launch it.");
    EXPECT_FALSE(app.exit_code());
}

} // namespace
} // namespace brindle::bootstrap
