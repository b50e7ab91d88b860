// The window backend of the Windows build. WebView2 (see docs/webview2.md) cannot be built here
// yet, so there is no webview to put in a window: start-up ends with the shell's fatal error.
#include "shell/backend.hpp"

namespace brindle::shell {

Result<std::unique_ptr<Backend>> make_platform_backend() {
    return fail(Error("this build has no WebView2 backend").context("Microsoft Edge WebView2 is not available"));
}

} // namespace brindle::shell
