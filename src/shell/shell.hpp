#pragma once
// The window shell: a backend's window, the embedded front end, the command bridge and the
// asynchronous runtime, put together.

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/runtime.hpp"

namespace brindle::shell {

// What the setup hook may do with the windows the shell made from its configuration.
class Windows {
public:
    virtual ~Windows() = default;
    virtual bool exists(std::string_view label) const = 0;
    virtual Result<void> show(std::string_view label) = 0;
};

// Runs once on the UI thread after the configured window exists, before the loop handles events.
using SetupHook = std::function<Result<void>(Windows&)>;

class Shell {
public:
    // The runtime is shared with whoever needs its executor before the shell runs (app state).
    Shell(std::unique_ptr<Backend> backend, ShellConfig config, std::shared_ptr<Runtime> runtime);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The application handle that background work uses; valid for the shell's lifetime.
    AppHandle& app();
    Runtime& runtime() { return *runtime_; }

    // Creates the window, runs the setup hook and the event loop; returns the exit code.
    Result<int> run(CommandTable commands, SetupHook setup, BridgeOptions options = {});

    // UI thread: the window has lost its page for good (the backend could not bring it back).
    void on_window_lost(std::function<void(const Error&)> f) { window_lost_ = std::move(f); }

    // Serves these files instead of the embedded front end (probes and tools).
    void serve_files(std::span<const EmbeddedFile> files) { files_ = files; }

    // The full content security policy served with every file.
    std::string content_security_policy() const;
    // The address the window loads first.
    std::string start_url() const;

private:
    class Handle;
    std::unique_ptr<Backend> backend_;
    ShellConfig config_;
    std::shared_ptr<Runtime> runtime_;
    std::unique_ptr<Handle> handle_;
    std::unique_ptr<Bridge> bridge_;
    std::span<const EmbeddedFile> files_;
    std::function<void(const Error&)> window_lost_;
};

} // namespace brindle::shell
