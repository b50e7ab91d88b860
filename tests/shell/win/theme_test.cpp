// The title bar's theme: the attribute each Windows build takes, and the frame redrawn when the
// theme changes while the window is visible.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <vector>

#include "shell/win/theme.hpp"

namespace brindle::test {
namespace {

using shell::Theme;

// DwmSetWindowAttribute as a build of Windows answers it ("DwmSetWindowAttribute function":
// S_OK on success, else an HRESULT error code): an attribute the build does not know is refused
// with E_INVALIDARG. The immersive dark mode is 20 from Windows 10 2004 on and 19 on 1809 to
// 1909; builds before 1809 know neither.
struct DwmBuild {
    std::set<DWORD> known;
    std::vector<std::pair<DWORD, BOOL>> calls;
    shell::win::SetWindowAttribute setter() {
        return [this](DWORD attribute, BOOL value) {
            calls.emplace_back(attribute, value);
            return known.contains(attribute) ? S_OK : E_INVALIDARG;
        };
    }
};

TEST(TitleBarTheme, UsesTheAttributeTheBuildKnows) {
    struct Case {
        const char* name;
        std::set<DWORD> known;
        Theme theme;
        std::vector<std::pair<DWORD, BOOL>> calls;
        bool set;
    } cases[] = {
        {"Windows 11", {19, 20}, Theme::Dark, {{20, TRUE}}, true},
        {"Windows 10 2004", {20}, Theme::Light, {{20, FALSE}}, true},
        {"Windows 10 1809", {19}, Theme::Dark, {{20, TRUE}, {19, TRUE}}, true},
        {"Windows 10 1903, back to light", {19}, Theme::Light, {{20, FALSE}, {19, FALSE}}, true},
        {"Windows 10 1803", {}, Theme::Dark, {{20, TRUE}, {19, TRUE}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DwmBuild build{c.known, {}};
        EXPECT_EQ(shell::win::set_title_bar_theme(build.setter(), c.theme), c.set);
        EXPECT_EQ(build.calls, c.calls);
    }
}

int frame_recalculations = 0;

LRESULT CALLBACK counting_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCALCSIZE && wp) ++frame_recalculations;
    return DefWindowProcW(h, msg, wp, lp);
}

TEST(TitleBarTheme, AVisibleWindowsFrameIsRedrawnAHiddenOneIsLeftForItsShow) {
    static const ATOM cls = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = counting_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"BrindleThemeTestWindow";
        return RegisterClassW(&wc);
    }();
    ASSERT_NE(cls, 0);
    for (bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "visible" : "hidden");
        HWND h = CreateWindowExW(0, L"BrindleThemeTestWindow", L"theme", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(h, nullptr);
        if (visible) ShowWindow(h, SW_SHOWNOACTIVATE);
        frame_recalculations = 0;
        shell::win::apply_title_bar_theme(h, Theme::Dark);
        EXPECT_EQ(frame_recalculations > 0, visible);
        DestroyWindow(h);
    }
}

} // namespace
} // namespace brindle::test
