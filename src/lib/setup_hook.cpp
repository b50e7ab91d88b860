/*
 * Checks that `main` exists before showing it. Both a missing window and a failed show end in an
 * error log entry and an empty success result.
 */
#include "lib/setup_hook.hpp"

#include "log/logger.hpp"

namespace brindle::app {

Result<void> show_main_window(shell::Windows& windows) {
    if (!windows.exists("main")) {
        log::error(log::target::lib, "main installer window not found; installer UI will not appear");
        return {};
    }
    if (auto r = windows.show("main"); !r)
        log::error(log::target::lib, "failed to show main installer window", {log::error_field("err", r.error())});
    return {};
}

} // namespace brindle::app
