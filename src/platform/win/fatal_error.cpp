/*
 * Reports a fatal error in a message box or, when an environment variable names a file, in that
 * file; also turns off the system's error dialogs.
 */
#include "platform/fatal_error.hpp"

#include <windows.h>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

void show_fatal_error(std::string_view title, std::string_view text) {
    // A failed create or write is ignored: nothing is shown.
    if (auto file = env_utf8("BRINDLE_TEST_FATAL_ERROR_FILE")) {
        if (auto f = File::create_truncate(path_from_utf8(*file))) (void)f->write_all(text);
        return;
    }
    MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void no_system_error_dialogs() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

} // namespace brindle::platform
