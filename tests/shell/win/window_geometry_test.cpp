// Where the window opens: centred on its monitor and sized for that monitor's DPI.
#include <gtest/gtest.h>

#include <windows.h>

#include "shell/win/window_geometry.hpp"

namespace brindle::test {
namespace {

using shell::win::centred_placement;
using shell::win::MonitorArea;
using shell::win::scale_to_dpi;

// A frame that scales with the DPI: 8 logical pixels each side, a 31-pixel caption.
SIZE framed(int width, int height, UINT dpi) {
    return {scale_to_dpi(width + 16, dpi), scale_to_dpi(height + 8 + 31, dpi)};
}

TEST(WindowPlacement, SizedForTheDpiOfTheMonitorItOpensOn) {
    struct Case {
        const char* name;
        MonitorArea monitor;
        RECT expected;
    } cases[] = {
        // 880x620 logical: 896x659 outer at 96 DPI, 1344x989 at 144, 1792x1318 at 192.
        {"primary at 100 %", {{0, 0, 1920, 1040}, 96}, {512, 190, 512 + 896, 190 + 659}},
        {"second monitor at 150 %, right of a 100 % primary", {{1920, 0, 1920 + 2560, 1400}, 144},
         {1920 + 608, 205, 1920 + 608 + 1344, 205 + 989}},
        {"monitor at 200 % left of the primary (negative coordinates)", {{-3840, 0, 0, 2100}, 192},
         {-3840 + 1024, 391, -3840 + 1024 + 1792, 391 + 1318}},
        {"taskbar on the left at 125 %", {{60, 0, 1920, 1080}, 120}, {60 + 370, 128, 60 + 370 + 1120, 128 + 824}},
        {"150 % monitor smaller than the window keeps its corner inside", {{0, 0, 1280, 720}, 144},
         {0, 0, 1344, 989}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto placed = centred_placement(880, 620, c.monitor, framed);
        EXPECT_EQ(placed.dpi, c.monitor.dpi);
        EXPECT_EQ(placed.rect.left, c.expected.left);
        EXPECT_EQ(placed.rect.top, c.expected.top);
        EXPECT_EQ(placed.rect.right, c.expected.right);
        EXPECT_EQ(placed.rect.bottom, c.expected.bottom);
    }
}

} // namespace
} // namespace brindle::test
