#include "lib/startup.hpp"

#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

namespace brindle {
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

} // namespace
} // namespace brindle
