#pragma once
// The apps theme of the Windows settings, and the title bar that follows it.
#include <windows.h>

#include <functional>

#include "shell/config.hpp"

namespace brindle::shell::win {

// AppsUseLightTheme under the user's Personalize key: 0 is dark; missing or unreadable is light.
Theme apps_theme();

// Sets one boolean DWM window attribute, answering as DwmSetWindowAttribute does.
using SetWindowAttribute = std::function<HRESULT(DWORD attribute, BOOL value)>;

// Dark or light title bar through the immersive dark mode attribute: 20 (DWMWA_USE_IMMERSIVE_DARK_MODE,
// Windows 10 2004 and later), or 19, the same attribute on Windows 10 1809 to 1909, which refuse 20.
// False when the system has neither (it keeps its own title bar).
bool set_title_bar_theme(const SetWindowAttribute& set, Theme theme);

// The title bar of a window in the theme; a visible window's frame is redrawn at once (DWM
// otherwise shows the change only when the window is next activated or resized).
void apply_title_bar_theme(HWND window, Theme theme);

} // namespace brindle::shell::win
