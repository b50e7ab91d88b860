#include "update/claim.hpp"

#include <gtest/gtest.h>

#include "bootstrap/marker.hpp"
#include "paths/locations.hpp"
#include "platform/process_query.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace brindle::update {
namespace {

namespace fs = std::filesystem;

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
    fs::path marker = paths::update_claim_marker(dir / "home");
    std::uint32_t own = platform::current_pid();
    std::uint64_t now = unix_seconds_now();
    void put(std::uint64_t pid, std::int64_t age) {
        test::write_file(marker, fmt::format("{}\n{}", pid, static_cast<std::int64_t>(now) - age));
    }
    std::string taken_text() const { return fmt::format("{}\n", own); }
};

TEST_F(Claim, NoMarkerWritesOwnIdAndTime) {
    auto before = unix_seconds_now();
    auto r = claim_update(dir / "home");
    ASSERT_TRUE(std::holds_alternative<UpdateClaim>(r));
    EXPECT_TRUE(std::get<UpdateClaim>(r).owned);
    std::string text = test::read_file(marker);
    ASSERT_TRUE(text.starts_with(taken_text())) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_GE(std::stoull(text.substr(taken_text().size())), before);
}

#ifndef _WIN32
TEST_F(Claim, LiveMarkersConflictUntilStale) {
    const std::uint32_t other = static_cast<std::uint32_t>(::getppid()); // running, and not us
    struct Case {
        std::int64_t age;
        const char* shown; // nullptr: the claim is taken
    };
    const Case cases[] = {{100, "1m 40s"}, {59, "59s"}, {1200, "20m 0s"}, {1201, nullptr}, {-30, "0s"}};
    for (const auto& c : cases) {
        put(other, c.age);
        std::string before = test::read_file(marker);
        auto r = claim_update(dir / "home", now);
        if (c.shown) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.age;
            EXPECT_EQ(std::get<std::string>(r),
                      fmt::format("Another Brindle update is already running (PID {}, started {} ago). Wait for it to "
                                  "finish, or close the window or dashboard tab that started it, then try again.",
                                  other, c.shown));
            EXPECT_EQ(test::read_file(marker), before) << "the marker is not touched";
        } else {
            ASSERT_TRUE(std::holds_alternative<UpdateClaim>(r)) << c.age;
            EXPECT_TRUE(test::read_file(marker).starts_with(taken_text()));
        }
    }
}
#endif

TEST_F(Claim, OwnMarkerIsAdoptedUnchangedAndDeadOrMalformedOnesOverwritten) {
    put(own, 30);
    std::string mine = test::read_file(marker);
    ASSERT_TRUE(std::holds_alternative<UpdateClaim>(claim_update(dir / "home")));
    EXPECT_EQ(test::read_file(marker), mine);

    for (std::string text : {std::string("4294967290\n1"), std::string("12345678"), std::string("garbage"),
                             std::string("\xFF\xFE")}) {
        test::write_file(marker, text);
        ASSERT_TRUE(std::holds_alternative<UpdateClaim>(claim_update(dir / "home"))) << text;
        EXPECT_TRUE(test::read_file(marker).starts_with(taken_text())) << text;
    }
}

TEST_F(Claim, UnwritableMarkerStillGivesAnOwnedClaim) {
    fs::create_directories(marker / "in-the-way");
    auto r = claim_update(dir / "home");
    ASSERT_TRUE(std::holds_alternative<UpdateClaim>(r));
    EXPECT_TRUE(std::get<UpdateClaim>(r).owned);
}

TEST_F(Claim, ReleaseRemovesOnlyOwnedClaimsAndCanRepeat) {
    auto claim = std::get<UpdateClaim>(claim_update(dir / "home"));
    release_claim(UpdateClaim{marker, false});
    EXPECT_TRUE(fs::exists(marker));
    release_claim(claim);
    EXPECT_FALSE(fs::exists(marker));
    test::write_file(marker, "someone else's");
    release_claim(claim);
    EXPECT_FALSE(fs::exists(marker));
    release_claim(claim); // nothing there: silent
    EXPECT_TRUE(claim.owned);
}

} // namespace
} // namespace brindle::update
