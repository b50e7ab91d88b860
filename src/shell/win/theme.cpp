#include "shell/win/theme.hpp"

#include <dwmapi.h>

namespace brindle::shell::win {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE: named only in newer SDK headers.
constexpr DWORD use_immersive_dark_mode = 20;
} // namespace

Theme apps_theme() {
    DWORD value = 1;
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                  L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS && value == 0 ? Theme::Dark : Theme::Light;
}

void apply_title_bar_theme(HWND window, Theme theme) {
    BOOL dark = theme == Theme::Dark;
    DwmSetWindowAttribute(window, use_immersive_dark_mode, &dark, sizeof dark);
}

} // namespace brindle::shell::win
