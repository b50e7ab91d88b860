#pragma once
// The apps theme of the Windows settings, and the title bar that follows it.
#include <windows.h>

#include "shell/config.hpp"

namespace brindle::shell::win {

// AppsUseLightTheme under the user's Personalize key: 0 is dark; missing or unreadable is light.
Theme apps_theme();

// Dark or light title bar; systems without the attribute keep their own.
void apply_title_bar_theme(HWND window, Theme theme);

} // namespace brindle::shell::win
