#include "bootstrap/install_lock.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "paths/locations.hpp"
#include "support/helper_processes.hpp"
#include "support/temp_dir.hpp"

namespace brindle::bootstrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Many installs started at the same instant in one home: exactly one gets the lock each time.
TEST(InstallLock, ExactlyOneOfManyRacingInstallsGetsIt) {
    constexpr int racers = 20;
    constexpr int rounds = 3;
    test::TempDir dir;
    for (int round = 0; round < rounds; ++round) {
        const fs::path home = dir / fmt::format("home{}", round);
        const fs::path signals = dir / fmt::format("signals{}", round);
        fs::create_directories(signals);
        test::HelperProcesses helpers;
        for (int i = 0; i < racers; ++i)
            ASSERT_TRUE(helpers.start(BRINDLE_HELPER_INSTALL_RACER,
                                      {path_to_utf8(home), path_to_utf8(signals), std::to_string(i)}));
        auto all_there = [&](std::string_view prefix) {
            for (int i = 0; i < racers; ++i)
                if (!fs::exists(signals / fmt::format("{}.{}", prefix, i))) return false;
            return true;
        };
        ASSERT_TRUE(test::eventually([&] { return all_there("ready"); }, 120s)) << "round " << round;
        test::write_file(signals / "go", "");
        ASSERT_TRUE(test::eventually([&] { return all_there("result"); }, 120s)) << "round " << round;
        int won = 0, lost = 0;
        for (int i = 0; i < racers; ++i) {
            auto result = test::read_file(signals / fmt::format("result.{}", i));
            won += result == "won";
            lost += result == "lost";
        }
        EXPECT_EQ(won, 1) << "round " << round;
        EXPECT_EQ(lost, racers - 1) << "round " << round;
        test::write_file(signals / "end", "");
        EXPECT_TRUE(helpers.wait_all(60s));
    }
}

// The lock goes with its process, however it ends: one left by a killed install is taken over,
// and one this process lets go of can be taken again.
TEST(InstallLock, TakenOverFromAKilledInstallAndAfterARelease) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    test::HelperProcesses helpers;
    auto holder = helpers.start(BRINDLE_HELPER_INSTALL_RACER, {path_to_utf8(home), path_to_utf8(dir.path()), "hold"});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(dir / "held"); }, 60s));

    auto refused = lock_install(home);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_install_locked(refused.error()));
    EXPECT_EQ(fmt::format("{:#}", refused.error()), install_running_message);

    helpers.kill(*holder);
    ASSERT_TRUE(helpers.exit_code(*holder));
    EXPECT_TRUE(fs::exists(paths::install_lock(home))) << "the dead install's lock file is still there";
    {
        auto taken = lock_install(home);
        ASSERT_TRUE(taken) << taken.error().chain();
    }
    auto again = lock_install(home);
    EXPECT_TRUE(again) << again.error().chain();
}

// A lock that cannot be taken for another reason is no "another install is running".
TEST(InstallLock, UnwritableLockFileIsAnotherFailure) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(paths::install_lock(home) / "in-the-way");
    auto r = lock_install(home);
    ASSERT_FALSE(r);
    EXPECT_FALSE(is_install_locked(r.error()));
    EXPECT_TRUE(fmt::format("{:#}", r.error()).starts_with("could not lock the install ")) << r.error().chain();
}

} // namespace
} // namespace brindle::bootstrap
