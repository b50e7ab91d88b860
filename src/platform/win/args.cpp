#include "platform/args.hpp"

#include <windows.h>
#include <shellapi.h>

#include "base/text.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

std::vector<std::optional<std::string>> command_line_args(int argc, char** argv) {
    std::vector<std::optional<std::string>> out;
    int n = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wargv) {
        for (int i = 1; i < n; ++i) out.push_back(win::narrow(wargv[i]));
        LocalFree(wargv);
        return out;
    }
    // The C runtime's split is what is left; with the manifest's UTF-8 code page it is UTF-8.
    for (int i = 1; i < argc; ++i) {
        std::string a(argv[i]);
        if (is_valid_utf8(a))
            out.emplace_back(std::move(a));
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

} // namespace brindle::platform
