// Calls into a delay-loaded system DLL (dwmapi, through the title bar's theme), after limiting
// the DLL search as the program's main does when its argument is "restricted".
#include <string_view>

#include "platform/dll_search.hpp"
#include "shell/win/theme.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "restricted") brindle::platform::restrict_dll_search();
    brindle::shell::win::apply_title_bar_theme(nullptr, brindle::shell::Theme::Dark);
    return 0;
}
