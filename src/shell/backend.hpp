#pragma once
// A window backend: one native window with a webview in it. The portable shell (bridge,
// runtime, embedded files) sits on top; a backend only moves text between the page and the
// shell and runs the platform's event loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace brindle::shell {

// Called by the backend, always on the UI thread.
struct BackendHooks {
    // One message posted by the page's IPC script.
    std::function<void(std::string message)> on_message;
    // A request for a file of the application's own origin (path with its leading slash).
    std::function<AssetResponse(std::string_view path)> serve;
    std::function<void(Theme)> on_theme_changed;
    // The page is gone for good (its browser ended and could not be started again); the window
    // stays, empty. Never called from inside the webview's own event handlers.
    std::function<void(Error)> on_window_lost;
};

class Backend {
public:
    virtual ~Backend() = default;

    // The JavaScript expression of a function that posts one text message to the native side.
    virtual std::string post_function() const = 0;
    // The origin of the IPC channel, appended to the content security policy.
    virtual std::string ipc_origin() const = 0;
    // The origin the embedded files are served from, e.g. "brindle://localhost".
    virtual std::string app_origin() const = 0;

    // Creates the window described by the configuration (hidden unless it says visible) and
    // starts loading `url`. `init_script` runs in every page before the page's own scripts.
    virtual Result<void> create_window(const WindowConfig& window, const std::string& url,
                                       const std::string& init_script,
                                       BackendHooks hooks) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> show_window(std::string_view label) = 0;

    // Runs the event loop on the calling thread (the UI thread) until quit; returns the exit code.
    virtual int run() = 0;
    // Any thread: ends the event loop with this exit code.
    virtual void quit(int code) = 0;
    // Any thread: runs `f` on the UI thread in a later turn of the event loop.
    virtual void dispatch(std::function<void()> f) = 0;
    // UI thread: evaluates a script in the page; the result is ignored.
    virtual void eval(const std::string& script) = 0;
    // UI thread: the window's current theme.
    virtual Theme theme() const = 0;
};

// The backend of this platform; fails when no window can be made (no display, no webview).
Result<std::unique_ptr<Backend>> make_platform_backend();

} // namespace brindle::shell
