#include "lib/startup.hpp"

#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brindle {
namespace {

#ifndef _WIN32
std::string run(const std::string& env, const std::string& args, const std::filesystem::path& err) {
    std::string cmd = fmt::format("{} '{}' {} 2>'{}'", env, BRINDLE_HELPER_STARTUP_PROBE, args, err.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test::read_file(err);
}

TEST(Startup, WritesTheStartRecordByteExactAndAppendsOnTheNextRun) {
    test::TempDir dir;
    auto home = dir / "home";
    std::string env = fmt::format("env -u BRINDLE_BOOTSTRAP_LOG BRINDLE_HOME='{}'", home.string());
    EXPECT_EQ(run(env, "", dir / "e1"), "");
    EXPECT_EQ(run(env, "--update --repair", dir / "e2"), "");
    std::string log = test::read_file(home / "logs" / "bootstrap-installer.log");
    std::regex shape(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO brindle_bootstrap_lib: Brindle installer starting "
        "mode=Install force_setup=false\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO brindle_bootstrap_lib: Brindle installer starting "
        "mode=Update force_setup=true\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
}

TEST(Startup, EmptyFilterWritesNothing) {
    test::TempDir dir;
    auto home = dir / "home";
    run(fmt::format("BRINDLE_HOME='{}' BRINDLE_BOOTSTRAP_LOG=", home.string()), "", dir / "err");
    EXPECT_TRUE(std::filesystem::exists(home / "logs" / "bootstrap-installer.log"));
    EXPECT_EQ(test::read_file(home / "logs" / "bootstrap-installer.log"), "");
}

TEST(Startup, LogFolderThatCannotBeCreatedIsReportedOnStderrOnly) {
    test::TempDir dir;
    test::write_file(dir / "home", "a file where the home should be");
    std::string err = run(fmt::format("BRINDLE_HOME='{}'", (dir / "home").string()), "", dir / "err");
    EXPECT_EQ(err, fmt::format("[brindle-setup] could not create log dir {}: {}\n", (dir / "home" / "logs").string(),
                               std::make_error_code(std::errc::not_a_directory).message()));
}
#endif

} // namespace
} // namespace brindle
