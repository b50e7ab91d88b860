#include "lib/startup.hpp"

#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace brindle::app {
namespace {

namespace fs = std::filesystem;

// Runs the start-up probe with the given environment (nullopt unsets) and arguments; returns what
// it wrote to standard error.
std::string run(const fs::path& home, std::optional<std::string> filter, const std::vector<std::string>& args,
                const fs::path& err) {
#ifdef _WIN32
    test::ScopedEnv env;
    env.set("BRINDLE_HOME", path_to_utf8(home)).set("BRINDLE_BOOTSTRAP_LOG", filter);
    std::vector<std::wstring> argv{test::program(BRINDLE_HELPER_STARTUP_PROBE)};
    for (const auto& a : args) argv.push_back(path_from_utf8(a).native());
    EXPECT_EQ(test::run_program(argv, err), 0u);
#else
    std::string cmd = fmt::format("{} BRINDLE_HOME='{}' '{}'", filter ? "BRINDLE_BOOTSTRAP_LOG='" + *filter + "'"
                                                                      : std::string("env -u BRINDLE_BOOTSTRAP_LOG"),
                                  home.string(), BRINDLE_HELPER_STARTUP_PROBE);
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + err.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
#endif
    return test::read_file(err);
}

TEST(Startup, WritesTheStartRecordByteExactAndAppendsOnTheNextRun) {
    test::TempDir dir;
    auto home = dir / "home";
    EXPECT_EQ(run(home, std::nullopt, {}, dir / "e1"), "");
    EXPECT_EQ(run(home, std::nullopt, {"--update", "--repair"}, dir / "e2"), "");
    // An argument with spaces and non-ASCII text is just another argument.
    EXPECT_EQ(run(home, std::nullopt, {"a b \"c\" caf\xC3\xA9", "--reinstall"}, dir / "e3"), "");
    std::string log = test::read_file(home / "logs" / "bootstrap-installer.log");
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO brindle_bootstrap_lib: ";
    std::regex shape(stamp + "Brindle installer starting mode=Install force_setup=false\n" + stamp +
                     "Brindle installer starting mode=Update force_setup=true\n" + stamp +
                     "Brindle installer starting mode=Install force_setup=true\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
}

TEST(Startup, EmptyFilterWritesNothing) {
    test::TempDir dir;
    auto home = dir / "home";
    run(home, "", {}, dir / "err");
    EXPECT_TRUE(fs::exists(home / "logs" / "bootstrap-installer.log"));
    EXPECT_EQ(test::read_file(home / "logs" / "bootstrap-installer.log"), "");
}

#ifndef _WIN32
// The log holds every line the script and the product print: others may not read it, also when
// an earlier version left it readable.
TEST(Startup, TheLogIsPrivateToItsOwner) {
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } umask;
    test::TempDir dir;
    auto home = dir / "home";
    const fs::path log = home / "logs" / "bootstrap-installer.log";
    auto others = [&] { return fs::status(log).permissions() & (fs::perms::group_all | fs::perms::others_all); };
    run(home, std::nullopt, {}, dir / "e1");
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(others(), fs::perms::none);
    fs::permissions(log, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    run(home, std::nullopt, {}, dir / "e2");
    EXPECT_EQ(others(), fs::perms::none);
    EXPECT_NE(fs::status(log).permissions() & fs::perms::owner_write, fs::perms::none);
}
#endif

TEST(Startup, LogFolderThatCannotBeCreatedIsReportedOnStderrOnly) {
    test::TempDir dir;
    test::write_file(dir / "home", "a file where the home should be");
    std::string err = run(dir / "home", std::nullopt, {}, dir / "err");
    auto logs = dir / "home" / "logs";
#ifdef _WIN32
    // The system's text for the failure, whichever code the folder chain ends with.
    std::string prefix = fmt::format("[brindle-setup] could not create log dir {}: ", path_to_utf8(logs));
    EXPECT_TRUE(err.starts_with(prefix)) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
    EXPECT_GT(err.size(), prefix.size() + 1) << err;
#else
    EXPECT_EQ(err, fmt::format("[brindle-setup] could not create log dir {}: {}\n", logs.string(),
                               std::make_error_code(std::errc::not_a_directory).message()));
#endif
}

#ifdef _WIN32
// An argument that is not valid UTF-16 matches no option and does not stop the program.
TEST(Startup, ArgumentThatIsNotUnicodeIsIgnored) {
    test::TempDir dir;
    auto home = dir / "home";
    test::ScopedEnv env;
    env.set("BRINDLE_HOME", path_to_utf8(home)).set("BRINDLE_BOOTSTRAP_LOG", std::nullopt);
    EXPECT_EQ(test::run_program({test::program(BRINDLE_HELPER_STARTUP_PROBE), L"--update\xD800", L"--repair"}), 0u);
    std::string log = test::read_file(home / "logs" / "bootstrap-installer.log");
    EXPECT_NE(log.find("mode=Install force_setup=true\n"), std::string::npos) << log;
}
#endif

// Processes that end on purpose right after their last records: the fatal start-up error of the
// real program (no display, or no webview), and the updater's exit watchdog. The records must be
// in the file every time; several processes at once make a lost line likely.
void expect_records_of_runs(const std::string& program, const std::vector<std::string>& records, int runs,
                            int expected_exit) {
    test::TempDir dir;
#ifdef _WIN32
    runs = std::min(runs, 4); // one after the other there: each watchdog run takes 3 s
    for (int i = 0; i < runs; ++i) {
        test::ScopedEnv env;
        env.set("BRINDLE_HOME", path_to_utf8(dir / std::to_string(i))).set("BRINDLE_BOOTSTRAP_LOG", std::nullopt);
        auto code = test::run_program({test::program(program.c_str())}, dir / ("err" + std::to_string(i)));
        EXPECT_EQ(code, static_cast<DWORD>(expected_exit));
    }
#else
    std::string script = "codes=''; pids=''\n";
    script += fmt::format("for i in $(seq 0 {}); do\n", runs - 1);
    script += fmt::format("  env -u DISPLAY -u WAYLAND_DISPLAY -u BRINDLE_BOOTSTRAP_LOG BRINDLE_HOME='{}'/$i '{}' "
                          ">/dev/null 2>&1 & pids=\"$pids $!\"\n",
                          dir.path().string(), program);
    script += "done\nfor p in $pids; do wait $p; codes=\"$codes $?\"; done\n";
    script += fmt::format("echo $codes > '{}'/codes\n", dir.path().string());
    EXPECT_EQ(std::system(script.c_str()), 0);
    std::string codes = test::read_file(dir / "codes");
    std::string expected;
    for (int i = 0; i < runs; ++i) expected += (i ? " " : "") + std::to_string(expected_exit);
    EXPECT_EQ(codes, expected + "\n");
#endif
    for (int i = 0; i < runs; ++i) {
        std::string log = test::read_file(dir / std::to_string(i) / "logs" / "bootstrap-installer.log");
        for (const auto& record : records) EXPECT_NE(log.find(record), std::string::npos) << "run " << i << ":\n" << log;
    }
}

#ifndef _WIN32
// On Windows the program would open its window where a webview is installed.
TEST(FinalRecords, FatalStartupErrorKeepsTheStartAndFatalRecords) {
    expect_records_of_runs(BRINDLE_SETUP_EXE,
                           {" INFO brindle_bootstrap_lib: Brindle installer starting mode=Install",
                            "ERROR brindle_bootstrap_lib: error while running Brindle Agent Setup err="},
                           12, 1);
}
#endif

TEST(FinalRecords, ExitWatchdogKeepsItsWarning) {
    expect_records_of_runs(BRINDLE_HELPER_EXIT_WATCHDOG,
                           {" INFO brindle_bootstrap_lib::update: waiting for the watchdog\n",
                            " WARN brindle_bootstrap_lib::update: graceful updater exit timed out; forcing process "
                            "exit\n"},
                           12, 0);
}

// The system account is refused before anything happens, unless the operator says it is meant;
// a window shows the refusal, a run without one only writes it.
TEST(Startup, SystemAccountIsRefusedUnlessAllowed) {
    test::TempDir t;
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> args;
        bool as_system;
        std::optional<int> code;
        bool shown;
    };
    const Case cases[] = {
        {"a person's account", {"--unattended"}, false, std::nullopt, false},
        {"system account, unattended", {"--unattended"}, true, 4, false},
        {"system account, window", {}, true, 4, true},
        {"system account allowed", {"--unattended", "--allow-system"}, true, std::nullopt, false},
        {"system account allowed, window", {"--allow-system"}, true, std::nullopt, false},
        {"allowed as a person", {"--allow-system"}, false, std::nullopt, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shown = t / fmt::format("shown{}", n++);
        test::ScopedEnv env("BRINDLE_TEST_FATAL_ERROR_FILE", path_to_utf8(shown));
        const auto options = parse_startup_options(c.args);
        EXPECT_EQ(refuse_system_account(options, [&] { return c.as_system; }), c.code);
        EXPECT_EQ(fs::exists(shown), c.shown);
        if (c.shown) {
            EXPECT_EQ(test::read_file(shown), "brindle-setup: " + system_account_refusal_text() + "\n");
        }
    }
}

} // namespace
} // namespace brindle::app
