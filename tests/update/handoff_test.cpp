#include "update/handoff.hpp"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paths/locations.hpp"
#include "support/co_run.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

namespace brindle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> handoff(const fs::path& root) {
    std::vector<std::string> lines;
    test::co_run(run_handoff(root, [&](std::string_view l) { lines.emplace_back(l); }, {100ms, 20ms, 50ms}));
    return lines;
}

TEST(Handoff, NothingHeldGivesOnlyTheWaitingLine) {
    test::TempDir dir;
    test::write_file(paths::product_cli(dir.path()), "cli");
    EXPECT_EQ(handoff(dir.path()), std::vector<std::string>{"[handoff] waiting for Tallow to exit\u2026"});
}

TEST(Handoff, ImagePathsCompareAsciiCaseInsensitively) {
    EXPECT_TRUE(same_image_path("C:\\Users\\A\\venv\\Scripts\\brindle-agent.exe", "c:\\users\\a\\VENV\\scripts\\BRINDLE-AGENT.EXE"));
    EXPECT_FALSE(same_image_path("/x/\xC3\x89", "/x/\xC3\xA9")); // only ASCII letters fold
    EXPECT_FALSE(same_image_path("/x/a", "/x/ab"));
}

#ifndef _WIN32
TEST(Handoff, HeldFilesWithoutAShimReportEveryStep) {
    test::TempDir dir;
    auto archive = paths::desktop_archives(dir.path())[0];
    fs::create_directories(archive); // a folder cannot be opened for writing: held
    auto lines = handoff(dir.path());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[handoff] waiting for Tallow to exit\u2026",
                         "[handoff] Brindle Agent still holding install files (" + archive.string() +
                             "); locating backend shims\u2026",
                         "[handoff] no installed backend shim matched the force-kill fallback",
                         "[handoff] install files still locked (" + archive.string() +
                             "); proceeding (--force + quarantine will handle it)",
                     }));
}

TEST(Handoff, RunningShimIsForceKilledAndItsFileFreed) {
    test::TempDir dir;
    fs::path shim = paths::product_cli(dir.path());
    fs::create_directories(shim.parent_path());
    fs::copy_file(BRINDLE_HELPER_IDLE_SHIM, shim);
    pid_t pid = 0;
    std::string path = shim.string();
    char* argv[] = {path.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // A running executable cannot be opened for writing: wait until it has started.
    for (int i = 0; i < 200 && held_install_files({shim}).empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(held_install_files({shim}).empty());

    std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); }); // lets the killed shim go away
    auto lines = handoff(dir.path());
    reaper.join();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], fmt::format("[handoff] force-killing backend shim PID {} ({})", pid, path));
    EXPECT_EQ(lines[3], "[handoff] install files freed after force-kill");
}
#endif

} // namespace
} // namespace brindle::update
