/*
 * Tests that show_main_window returns true whether main is shown, missing or fails to show, and
 * that it shows main only when FakeWindows reports that main exists.
 */
#include "lib/setup_hook.hpp"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

// Only a window labelled main exists, and only while has_main is set.
class FakeWindows : public shell::Windows {
public:
    bool has_main = true;
    bool show_fails = false;
    int shown = 0;
    bool exists(std::string_view label) const override { return has_main && label == "main"; }
    Result<void> show(std::string_view) override {
        if (show_fails) return fail("display went away");
        ++shown;
        return {};
    }
};

TEST(SetupHook, ShowsMainAndNeverStopsStartUp) {
    FakeWindows fine;
    EXPECT_TRUE(show_main_window(fine));
    EXPECT_EQ(fine.shown, 1);

    FakeWindows missing;
    missing.has_main = false;
    EXPECT_TRUE(show_main_window(missing));
    EXPECT_EQ(missing.shown, 0);

    FakeWindows broken;
    broken.show_fails = true;
    EXPECT_TRUE(show_main_window(broken));
}

} // namespace
} // namespace brindle::app
