#pragma once
// What the shell needs to know to build its window and serve the front end.

#include <cstdint>
#include <optional>
#include <string>

namespace brindle::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = true;
    bool visible = false; // shown later by the setup hook
    bool resizable = true;
    std::string entry = "index.html";
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    // The content security policy without its last entry: the backend appends the origin of its
    // own IPC channel.
    std::string csp_prefix;
    WindowConfig window;
    // When set, the page is loaded from this development server instead of the embedded files.
    std::optional<std::string> dev_url;
};

enum class Theme { Light, Dark };
inline const char* wire_form(Theme t) { return t == Theme::Dark ? "dark" : "light"; }

struct Rgb8 {
    std::uint8_t r, g, b;
};
// The page's window colour in each theme (its stylesheet mixes #f8faff 92 % with #f3f3f3, and
// #0d2f86 74 % with #0d0d0e), shown by the window until the page paints its own.
constexpr Rgb8 window_colour(Theme theme) {
    return theme == Theme::Dark ? Rgb8{13, 38, 103} : Rgb8{248, 249, 254};
}

} // namespace brindle::shell
