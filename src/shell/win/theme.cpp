/*
 * Reads the user's apps theme from the registry and sets a window's title bar to match through
 * DWM, trying the current dark mode attribute before the older number. apply_title_bar_theme
 * redraws the frame of a visible window only when one of the attributes was accepted.
 */
#include "shell/win/theme.hpp"

#include <dwmapi.h>

namespace brindle::shell::win {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE, named only in newer SDK headers, and its number before 2004.
constexpr DWORD use_immersive_dark_mode = 20;
constexpr DWORD use_immersive_dark_mode_before_2004 = 19;
} // namespace

Theme apps_theme() {
    DWORD value = 1;
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                  L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // A missing value, a failed read or any nonzero value, such as 1, all give light.
    return status == ERROR_SUCCESS && value == 0 ? Theme::Dark : Theme::Light;
}

bool set_title_bar_theme(const SetWindowAttribute& set, Theme theme) {
    BOOL dark = theme == Theme::Dark;
    // The || short-circuits, so 19 is tried only when 20 is refused.
    return SUCCEEDED(set(use_immersive_dark_mode, dark)) || SUCCEEDED(set(use_immersive_dark_mode_before_2004, dark));
}

void apply_title_bar_theme(HWND window, Theme theme) {
    bool set = set_title_bar_theme(
        [window](DWORD attribute, BOOL value) { return DwmSetWindowAttribute(window, attribute, &value, sizeof value); },
        theme);
    if (set && IsWindowVisible(window))
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

} // namespace brindle::shell::win
