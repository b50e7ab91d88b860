#include "bootstrap/install_lock.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "paths/locations.hpp"
#include "support/helper_processes.hpp"
#include "support/racers.hpp"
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
        auto results = test::race(dir / fmt::format("home{}", round), dir / fmt::format("signals{}", round), racers,
                                  {"install"});
        ASSERT_EQ(results.size(), static_cast<std::size_t>(racers)) << "round " << round;
        EXPECT_EQ(std::ranges::count(results, "won"), 1) << "round " << round;
        EXPECT_EQ(std::ranges::count(results, "lost"), racers - 1) << "round " << round;
    }
}

// The lock goes with its process, however it ends: one left by a killed install is taken over,
// and one this process lets go of can be taken again.
TEST(InstallLock, TakenOverFromAKilledInstallAndAfterARelease) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    test::HelperProcesses helpers;
    auto holder = helpers.start(BRINDLE_HELPER_CLAIM_RACER, {path_to_utf8(home), path_to_utf8(dir.path()), "hold", "install"});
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
