#include "update/claim.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "paths/locations.hpp"
#include "platform/fs.hpp"
#include "platform/process_query.hpp"
#include "support/helper_processes.hpp"
#include "support/racers.hpp"
#include "support/temp_dir.hpp"

namespace brindle::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdateMarker, ReadingRules) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
        std::uint64_t at;
    };
    const Case cases[] = {
        {"42\n1700000000", 42, 1700000000},
        {"+42\n7", 42, 7},
        {" 42 \r\n 7 \n", 42, 7},
        {"42", 42, 0},
        {"42\nsoon", 42, 0},
        {"x\n7", std::nullopt, 7},
        {"-1\n7", std::nullopt, 7},
        {"4294967296\n7", std::nullopt, 7},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto m = parse_marker(c.text);
        EXPECT_EQ(m.pid, c.pid) << c.text;
        EXPECT_EQ(m.claimed_at, c.at) << c.text;
    }
    EXPECT_EQ(format_age(100), "1m 40s");
    EXPECT_EQ(format_age(59), "59s");
    EXPECT_EQ(format_age(60), "1m 0s");
}

class Claim : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path marker = paths::update_claim_marker(home);
    std::uint32_t own = platform::current_pid();
    std::uint64_t now = unix_seconds_now();
    test::HelperProcesses helpers;

    void put(std::uint64_t pid, std::uint64_t claimed_at) {
        test::write_file(marker, fmt::format("{}\n{}", pid, claimed_at));
    }
    std::string taken_text() const { return fmt::format("{}\n", own); }
    // A running process that is not this one, started just now.
    std::uint32_t other() {
        if (!other_) other_ = helpers.pid(helpers.start(BRINDLE_HELPER_SLEEPER, {}).value());
        return *other_;
    }

private:
    std::optional<std::uint32_t> other_;
};

TEST_F(Claim, NoMarkerWritesOwnIdAndTime) {
    auto before = unix_seconds_now();
    auto r = claim_update(home);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_TRUE(r->owned);
    std::string text = test::read_file(marker);
    ASSERT_TRUE(text.starts_with(taken_text())) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_GE(std::stoull(text.substr(taken_text().size())), before);
}

TEST_F(Claim, LiveMarkersConflictUntilStaleFutureOrReused) {
    // The helper has just started, so claims it could have written lie in the clock's future:
    // the checks run at a later "now".
    const std::uint64_t later = now + 3000;
    struct Case {
        const char* name;
        std::uint64_t claimed_at;
        std::uint64_t at; // the claim's "now"
        const char* shown; // nullptr: the claim is taken
    };
    const Case cases[] = {
        {"100 s old", later - 100, later, "1m 40s"},
        {"59 s old", later - 59, later, "59s"},
        {"at the age limit", later - 1200, later, "20m 0s"},
        {"past the age limit", later - 1201, later, nullptr},
        {"a little ahead of the clock", later + 30, later, "0s"},
        {"at the skew limit", later + 300, later, "0s"},
        {"from the future", later + 301, later, nullptr},
        {"far in the future", 99999999999, later, nullptr},
        {"older than its process: the id was reused", now - 1000, now, nullptr},
        {"written within the start slack", now - 20, now, "20s"},
    };
    const auto pid = other();
    for (const auto& c : cases) {
        put(pid, c.claimed_at);
        std::string before = test::read_file(marker);
        auto r = claim_update(home, c.at);
        if (c.shown) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().code(), std::error_code(ClaimErrc::held)) << c.name;
            EXPECT_EQ(fmt::format("{:#}", r.error()),
                      fmt::format("Another Brindle update is already running (PID {}, started {} ago). Wait for it to "
                                  "finish, or close the window or dashboard tab that started it, then try again.",
                                  pid, c.shown));
            EXPECT_EQ(test::read_file(marker), before) << "the marker is not touched";
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(test::read_file(marker), fmt::format("{}\n{}", own, c.at)) << c.name;
        }
    }
}

TEST_F(Claim, OwnMarkerIsAdoptedUnchangedAndDeadOrMalformedOnesOverwritten) {
    put(own, now - 30);
    std::string mine = test::read_file(marker);
    ASSERT_TRUE(claim_update(home));
    EXPECT_EQ(test::read_file(marker), mine);

    // An exited process: the helper, killed and waited for.
    auto exited = helpers.start(BRINDLE_HELPER_SLEEPER, {}).value();
    helpers.kill(exited);
    ASSERT_TRUE(helpers.exit_code(exited));
    for (std::string text : {fmt::format("{}\n{}", helpers.pid(exited), now), std::string("4294967290\n1"),
                             std::string("12345678"), std::string("garbage"), std::string("\xFF\xFE"), std::string()}) {
        test::write_file(marker, text);
        ASSERT_TRUE(claim_update(home)) << text;
        EXPECT_TRUE(test::read_file(marker).starts_with(taken_text())) << text;
    }
}

#ifndef _WIN32
// The claim's temporary file once had the guessable name "<marker>.<pid>.tmp": a link planted
// there is not written through, and the claim is still taken with a marker of its own.
TEST_F(Claim, ALinkPlantedAtTheOldTemporaryNameIsNotWrittenThrough) {
    const std::string precious = "someone else's file\n";
    test::write_file(dir / "victim", precious);
    fs::create_directories(home);
    const fs::path planted = marker.string() + fmt::format(".{}.tmp", own);
    fs::create_symlink(dir / "victim", planted);
    auto r = claim_update(home, now);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker)));
    EXPECT_EQ(test::read_file(marker), fmt::format("{}\n{}", own, now));
    EXPECT_EQ(test::read_file(dir / "victim"), precious);
    EXPECT_TRUE(fs::is_symlink(planted));
}
#endif

// Without its claim an update could run beside another: a marker or a lock that cannot be
// written refuses the claim, and nothing is left behind as taken.
TEST_F(Claim, UnwritableMarkerOrLockRefusesTheClaim) {
    struct Case {
        const char* what;
        fs::path in_the_way; // a folder where a file is expected
    };
    const Case cases[] = {
        {"the marker", marker / "in-the-way"},
        {"the claims' lock", fs::path(marker.string() + ".lock") / "in-the-way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(c.in_the_way);
        auto r = claim_update(home);
        ASSERT_FALSE(r);
        EXPECT_TRUE(is_claim_refused(r.error()));
        EXPECT_FALSE(is_claim_held(r.error()));
        EXPECT_TRUE(fmt::format("{:#}", r.error()).starts_with("The update did not run: could not take the update claim "))
            << fmt::format("{:#}", r.error());
    }
}

// A release removes this updater's own marker only: one that another updater has written since
// (this one's had gone stale), or one with this id but another time, is left.
TEST_F(Claim, ReleaseRemovesOnlyItsOwnMarker) {
    auto claim = claim_update(home, now).value();
    EXPECT_EQ(claim.claimed_at, now);
    release_claim(UpdateClaim{marker, false, now});
    EXPECT_TRUE(fs::exists(marker));
    release_claim(claim);
    EXPECT_FALSE(fs::exists(marker));
    release_claim(claim); // nothing there: silent
    EXPECT_TRUE(claim.owned);

    for (std::string others : {fmt::format("{}\n{}", other(), now), fmt::format("{}\n{}", own, now + 1),
                               std::string("someone else's")}) {
        test::write_file(marker, others);
        release_claim(claim);
        EXPECT_EQ(test::read_file(marker), others);
    }
}

// A refresh writes the time anew in the same two lines while the marker is still this
// updater's, and the release then knows the new time; a marker taken over is left as it is.
TEST_F(Claim, RefreshRewritesTheTimeOfItsOwnMarkerOnly) {
    auto claim = claim_update(home, now - 1000).value();
    auto refreshed = refresh_claim(claim, now);
    ASSERT_TRUE(refreshed) << refreshed.error().chain();
    EXPECT_TRUE(*refreshed);
    EXPECT_EQ(test::read_file(marker), fmt::format("{}\n{}", own, now));
    EXPECT_EQ(claim.claimed_at, now);
    release_claim(claim);
    EXPECT_FALSE(fs::exists(marker));

    claim = claim_update(home, now).value();
    const std::string taken_over = fmt::format("{}\n{}", other(), now + 5);
    test::write_file(marker, taken_over);
    refreshed = refresh_claim(claim, now + 10);
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(*refreshed);
    EXPECT_EQ(test::read_file(marker), taken_over);
    fs::remove(marker);
    refreshed = refresh_claim(claim, now + 10);
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(*refreshed);
    EXPECT_FALSE(fs::exists(marker)) << "a released or removed claim is not written again";
}

// Many updaters started at the same instant, over and over: exactly one takes the claim each
// time, also when they all find the same dead claim, and a reader never sees a marker that is
// not whole.
TEST(ClaimRace, ExactlyOneOfFiftyWins) {
    constexpr int racers = 50;
#ifdef _WIN32
    constexpr int rounds = 4; // Wine takes about 0.4 s to start each process
#else
    constexpr int rounds = 10;
#endif
    test::TempDir dir;
    for (int round = 0; round < rounds; ++round) {
        const fs::path home = dir / fmt::format("home{}", round);
        const fs::path marker = paths::update_claim_marker(home);
        // Every other round starts from a dead claim that all of them find.
        if (round % 2) test::write_file(marker, "4294967290\n1");

        std::atomic<bool> stop{false};
        std::vector<std::string> torn;
        std::thread reader([&] {
            while (!stop) {
                auto text = platform::read_file(marker);
                if (!text) continue;
                auto m = parse_marker(*text);
                if ((!m.pid || m.claimed_at == 0) && *text != "4294967290\n1") torn.push_back(*text);
            }
        });
        auto results = test::race(home, dir / fmt::format("signals{}", round), racers);
        stop = true;
        reader.join();
        ASSERT_EQ(results.size(), static_cast<std::size_t>(racers)) << "round " << round;
        EXPECT_EQ(std::ranges::count(results, "won"), 1) << "round " << round;
        EXPECT_TRUE(torn.empty()) << "round " << round << ": a reader saw \"" << torn.front() << "\"";
    }
}

} // namespace
} // namespace brindle::update
