#include "update/handoff.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "paths/locations.hpp"
#include "platform/fs.hpp"
#include "support/co_run.hpp"
#include "support/helper_processes.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brindle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> handoff(const fs::path& root, HandoffTimings timings = {100ms, 20ms, 50ms}) {
    std::vector<std::string> lines;
    test::co_run(run_handoff(root, [&](std::string_view l) { lines.emplace_back(l); }, timings));
    return lines;
}

// Long enough a settle time for a killed process to be gone, even from a loaded machine with
// sanitizers on (300 ms was not always enough there).
constexpr HandoffTimings kill_timings{100ms, 20ms, 2000ms};

const std::string waiting = "[handoff] waiting for Brindle Agent to exit\u2026";

std::string still_holding(const std::vector<fs::path>& held) {
    std::string list;
    for (const auto& f : held) list += (list.empty() ? "" : ", ") + path_to_utf8(f);
    return "[handoff] Brindle Agent still holding install files (" + list + "); locating backend shims\u2026";
}
std::string force_killing(std::uint32_t pid, const fs::path& shim) {
    return fmt::format("[handoff] force-killing backend shim PID {} ({})", pid, path_to_utf8(shim));
}

// The shim, running: an idle program copied to the CLI's place, or on POSIX a script.
std::uint32_t start_shim(test::HelperProcesses& helpers, const fs::path& shim) {
    auto i = helpers.start(shim, {});
    if (!i) return 0;
    EXPECT_TRUE(test::eventually([&] { return !find_backend_shims(shim).pids.empty(); }, 30s));
    return helpers.pid(*i);
}

void copy_program(const char* program, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(path_from_utf8(program), to);
}

TEST(Handoff, NothingHeldGivesOnlyTheWaitingLine) {
    test::TempDir dir;
    test::write_file(paths::product_cli(dir.path()), "cli");
    EXPECT_EQ(handoff(dir.path()), std::vector<std::string>{waiting});
}

TEST(Handoff, ImagePathsCompareAsciiCaseInsensitively) {
    EXPECT_TRUE(same_image_path("C:\\Users\\A\\venv\\Scripts\\brindle-agent.exe", "c:\\users\\a\\VENV\\scripts\\BRINDLE-AGENT.EXE"));
    EXPECT_FALSE(same_image_path("/x/\xC3\x89", "/x/\xC3\xA9")); // only ASCII letters fold
    EXPECT_FALSE(same_image_path("/x/a", "/x/ab"));
}

TEST(Handoff, HeldFilesWithoutAShimReportEveryStep) {
    test::TempDir dir;
    auto archive = paths::desktop_archives(dir.path())[0];
    fs::create_directories(archive); // a folder cannot be opened for writing: held
    EXPECT_EQ(handoff(dir.path()), (std::vector<std::string>{
                                       waiting,
                                       still_holding({archive}),
                                       "[handoff] no installed backend shim matched the force-kill fallback",
                                       "[handoff] install files still locked (" + path_to_utf8(archive) +
                                           "); proceeding (--force + quarantine will handle it)",
                                   }));
}

TEST(Handoff, ShimThatExitsWhileWaitedForEndsTheWait) {
    test::TempDir dir;
    fs::path shim = paths::product_cli(dir.path());
    copy_program(BRINDLE_HELPER_SLEEPER, shim);
    test::HelperProcesses helpers;
    ASSERT_NE(start_shim(helpers, shim), 0u);
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        helpers.kill_all();
    });
    auto lines = handoff(dir.path(), {30s, 20ms, 50ms});
    closer.join();
    EXPECT_EQ(lines, std::vector<std::string>{waiting});
}

#ifdef _WIN32
// Share modes exist only on Windows: a file opened without shared write access is held.
TEST(Handoff, FileOpenedWithoutSharedWriteIsWaitedFor) {
    test::TempDir dir;
    auto archive = paths::desktop_archives(dir.path())[1];
    test::write_file(archive, "asar");
    HANDLE h = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(held_install_files(install_files(dir.path())), std::vector<fs::path>{archive});
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        CloseHandle(h);
    });
    auto start = std::chrono::steady_clock::now();
    auto lines = handoff(dir.path(), {30s, 20ms, 50ms});
    closer.join();
    EXPECT_EQ(lines, std::vector<std::string>{waiting});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}
#endif

TEST(Handoff, RunningShimIsForceKilledAndItsFileFreed) {
    test::TempDir dir;
    fs::path shim = paths::product_cli(dir.path());
    copy_program(BRINDLE_HELPER_SLEEPER, shim);
    test::HelperProcesses helpers;
    auto pid = start_shim(helpers, shim);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(handoff(dir.path(), kill_timings),
              (std::vector<std::string>{waiting, still_holding({shim}), force_killing(pid, shim),
                                        "[handoff] install files freed after force-kill"}));
    EXPECT_TRUE(helpers.wait_all(30s));
}

#ifndef _WIN32
// Only POSIX runs a script through the interpreter named on its "#!" line; the Windows CLI is
// a launcher executable of its own.
TEST(Handoff, ScriptShimRunningAsItsInterpreterIsFoundAndKilled) {
    test::TempDir dir;
    fs::path shim = paths::product_cli(dir.path());
    test::write_file(shim, "#!/bin/sh -e\nsleep 60\nexit 0\n");
    fs::permissions(shim, fs::perms::owner_all);
    test::HelperProcesses helpers;
    auto pid = start_shim(helpers, shim);
    ASSERT_NE(pid, 0u);
    // Only the script's own process: its child "sleep" carries the script's command line only for
    // the moment between the shell's fork and its exec.
    EXPECT_TRUE(test::eventually([&] { return find_backend_shims(shim).pids == std::vector<std::uint32_t>{pid}; }, 5s));
    EXPECT_EQ(handoff(dir.path(), kill_timings),
              (std::vector<std::string>{waiting, still_holding({shim}), force_killing(pid, shim),
                                        "[handoff] install files freed after force-kill"}));
    EXPECT_TRUE(helpers.wait_all(30s));
}

// What counts as the product among programs naming the CLI file: only an interpreter running it
// as its script. A pager or "tail -f" open on the file is neither reported, waited for nor killed.
TEST(Handoff, OnlyAnInterpreterRunningTheCliIsTheProduct) {
    test::TempDir dir;
    const fs::path shim = paths::product_cli(dir.path());
    test::write_file(shim, "#!/bin/sh\nsleep 60\n");
    fs::permissions(shim, fs::perms::owner_all);
    const std::string cli = path_to_utf8(shim);
    struct Case {
        const char* what;
        fs::path program;
        std::vector<std::string> args;
        bool product;
    };
    const Case cases[] = {
        {"a pager: the file as argv[1]", BRINDLE_HELPER_IDLE_SHIM, {cli}, false},
        {"tail -f: the file as argv[2]", BRINDLE_HELPER_IDLE_SHIM, {"-f", cli}, false},
        {"the interpreter running the file", "/bin/sh", {cli}, true},
        {"the interpreter with an option", "/bin/sh", {"-e", cli}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::HelperProcesses helpers;
        auto i = helpers.start(c.program, c.args);
        ASSERT_TRUE(i);
        const auto pid = helpers.pid(*i);
        // Past its exec: the snapshot shows the program itself.
        ASSERT_TRUE(test::eventually([&] {
            auto images = platform::process_images();
            auto p = std::ranges::find(*images, pid, &platform::ProcessImage::pid);
            return p != images->end() && !same_image_path(p->image_path, path_to_utf8(platform::current_exe_path().value()));
        }, 10s));
        if (!c.product) {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(find_backend_shims(shim).pids.empty());
            EXPECT_EQ(handoff(dir.path(), kill_timings), std::vector<std::string>{waiting});
            EXPECT_TRUE(platform::process_is_running(pid)) << "killed";
            continue;
        }
        EXPECT_TRUE(test::eventually([&] { return find_backend_shims(shim).pids == std::vector<std::uint32_t>{pid}; }, 5s));
        EXPECT_EQ(handoff(dir.path(), kill_timings),
                  (std::vector<std::string>{waiting, still_holding({shim}), force_killing(pid, shim),
                                            "[handoff] install files freed after force-kill"}));
        EXPECT_TRUE(helpers.wait_all(30s));
    }
}
#endif

// The product's backend started the updater: the force-kill ends the backend but spares the
// updater, its descendant, which goes on and finishes the hand-off.
TEST(Handoff, ForceKillSparesTheUpdaterStartedByTheShim) {
    test::TempDir dir;
    fs::path shim = paths::product_cli(dir.path());
    copy_program(BRINDLE_HELPER_SHIM_SPAWNER, shim);
    auto archive = paths::desktop_archives(dir.path())[0];
    fs::create_directories(archive); // keeps the hand-off waiting until its deadline
    const fs::path out = dir / "handoff.txt";
    test::HelperProcesses helpers;
    auto i = helpers.start(shim, {BRINDLE_HELPER_HANDOFF_RUNNER, path_to_utf8(dir.path()), path_to_utf8(out)});
    ASSERT_TRUE(i);
    EXPECT_EQ(test::read_text_when_written(out, 60s),
              fmt::format("{}\n{}\n{}\n{}\n", waiting, still_holding({shim, archive}), force_killing(helpers.pid(*i), shim),
                          "[handoff] install files still locked (" + path_to_utf8(archive) +
                              "); proceeding (--force + quarantine will handle it)"));
    EXPECT_TRUE(helpers.wait_one(*i, 30s)) << "the shim still runs";
}

TEST(Handoff, InterpretersByTheirFileNames) {
    for (const char* name : {"python3.11", "python", "pythonw.exe", "py.exe", "sh", "dash", "bash", "node", "NODE.EXE"})
        EXPECT_TRUE(platform::is_script_interpreter(name)) << name;
    for (const char* name : {"less", "tail", "vim", "nano", "brindle-agent", "brindle-agent.exe", "shim", "", ".exe"})
        EXPECT_FALSE(platform::is_script_interpreter(name)) << name;
}

// Another updater's run (that updater, its CLI child and what the child started) is never the
// product's shim; the product's backend that started an updater is, and this updater with what
// lies below it is spared as always.
TEST(Handoff, OtherUpdatersRunsAreNotShims) {
    using platform::ProcessEntry;
    using platform::ProcessImage;
    const std::string updater = "/home/u/brindle-setup";
    const std::string cli = "/home/u/brindle-agent/venv/bin/brindle-agent";
    // 5 the product's backend (the shim) started 10, another updater, whose CLI child 11 started
    // 12; 20 is this updater, with its own CLI child 21; 30 another shim.
    const std::vector<ProcessImage> images{
        {5, cli, ""}, {10, updater, ""}, {11, cli, ""}, {12, "/usr/bin/git", ""},
        {20, updater, ""}, {21, cli, ""}, {30, cli, ""},
    };
    const std::vector<ProcessEntry> snapshot{
        {1, 0, 100}, {5, 1, 500}, {10, 5, 1000}, {11, 10, 1100}, {12, 11, 1200},
        {20, 1, 2000}, {21, 20, 2100}, {30, 1, 3000},
    };
    EXPECT_EQ(other_updater_runs(images, snapshot, updater, 20), (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(other_updater_runs(images, snapshot, updater, 10), (std::vector<std::uint32_t>{20, 21}));
    EXPECT_EQ(shim_tree(snapshot, 5, std::vector<std::uint32_t>{20, 10}), std::vector<std::uint32_t>{5});
}

// Two updaters at work on one install: the CLI child of the other's run is not the product's
// shim, so the hand-off neither reports nor kills it.
TEST(Handoff, CliChildOfAnotherUpdatersRunIsSpared) {
    test::TempDir dir;
    fs::path shim = paths::product_cli(dir.path());
    copy_program(BRINDLE_HELPER_SLEEPER, shim);
    auto archive = paths::desktop_archives(dir.path())[0];
    fs::create_directories(archive); // keeps the hand-off waiting until its deadline
    test::HelperProcesses helpers;
    auto other = helpers.start(BRINDLE_HELPER_HANDOFF_RUNNER, {"run", path_to_utf8(shim)});
    ASSERT_TRUE(other);
    // Its CLI child, once it runs the shim's executable.
    std::uint32_t cli = 0;
    ASSERT_TRUE(test::eventually([&] {
        auto images = platform::process_images();
        auto snapshot = platform::process_snapshot();
        if (!images || !snapshot) return false;
        for (const auto& p : *snapshot)
            if (p.parent == helpers.pid(*other)) cli = p.pid;
        return cli != 0 && std::ranges::any_of(*images, [&](const platform::ProcessImage& i) {
                   return i.pid == cli && same_image_path(i.image_path, path_to_utf8(shim));
               });
    }, 30s));

    const fs::path out = dir / "handoff.txt";
    auto runner = helpers.start(BRINDLE_HELPER_HANDOFF_RUNNER, {path_to_utf8(dir.path()), path_to_utf8(out)});
    ASSERT_TRUE(runner);
    const std::string text = test::read_text_when_written(out, 60s);
    EXPECT_EQ(text.find("force-killing"), std::string::npos) << text;
    EXPECT_NE(text.find("[handoff] no installed backend shim matched the force-kill fallback\n"), std::string::npos)
        << text;
    EXPECT_TRUE(platform::process_is_running(cli)) << "the other updater's CLI child was killed";
    platform::kill_process(cli);
}

TEST(Handoff, ShimTreeLeavesOutTheUpdaterAndWhatItStarted) {
    using platform::ProcessEntry;
    // 10 is the shim; 11 and 12 its children, 13 a grandchild; 20 the updater under 11 with
    // its child 21; 30 names 10 as its parent but is older than it (the id was reused).
    const std::vector<ProcessEntry> snapshot{
        {1, 0, 100},  {10, 1, 1000}, {11, 10, 1100}, {12, 10, 1200}, {13, 12, 1300},
        {20, 11, 1400}, {21, 20, 1500}, {30, 10, 500}, {40, 1, 1600}, {14, 13, std::nullopt},
    };
    struct Case {
        std::uint32_t shim, spare;
        std::vector<std::uint32_t> tree;
    };
    const Case cases[] = {
        {10, 20, {10, 11, 12, 13, 14}},
        {10, 99, {10, 11, 12, 20, 13, 21, 14}},
        {11, 20, {11}},
        {20, 20, {}},
        {10, 10, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shim_tree(snapshot, c.shim, c.spare), c.tree) << c.shim << " sparing " << c.spare;
}

} // namespace
} // namespace brindle::update
