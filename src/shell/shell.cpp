/*
 * Assembles a backend window, the command bridge, the embedded files and a shared runtime, and
 * runs the window's event loop. run builds the bridge and attaches it to the handle that
 * background work emits through. It then creates the window with hooks that route page messages,
 * asset requests and theme changes, runs the setup hook and blocks in the backend loop. On the way
 * out the handle is detached before the bridge closes, so emits fail with an error instead of
 * reaching a closed bridge.
 */
#include "shell/shell.hpp"

#include <shared_mutex>

#include "log/logger.hpp"
#include "shell/assets.hpp"

namespace brindle::shell {

// Forwards to the bridge while the window is up; before and after, events have nowhere to go.
class Shell::Handle : public AppHandle {
public:
    explicit Handle(Backend& backend) : backend_(backend) {}
    Result<void> emit(std::string_view channel, std::string payload_json) override {
        // A shared lock lets emits from several threads run together, while attach waits for every
        // in-flight emit before it swaps the pointer.
        std::shared_lock lock(mutex_);
        if (!bridge_) return fail("the window is not open");
        return bridge_->emit(channel, std::move(payload_json));
    }
    void request_exit(int code) override { backend_.quit(code); }
    void attach(Bridge* bridge) {
        std::unique_lock lock(mutex_);
        bridge_ = bridge;
    }

private:
    Backend& backend_;
    std::shared_mutex mutex_;
    Bridge* bridge_ = nullptr;
};

namespace {

class BackendWindows : public Windows {
public:
    explicit BackendWindows(Backend& b) : backend_(b) {}
    bool exists(std::string_view label) const override { return backend_.has_window(label); }
    Result<void> show(std::string_view label) override { return backend_.show_window(label); }

private:
    Backend& backend_;
};

} // namespace

Shell::Shell(std::unique_ptr<Backend> backend, ShellConfig config, std::shared_ptr<Runtime> runtime)
    : backend_(std::move(backend)), config_(std::move(config)), runtime_(std::move(runtime)),
      handle_(std::make_unique<Handle>(*backend_)), files_(embedded_files()) {}

Shell::~Shell() {
    // Detaching first means no emit can start on the bridge while it closes.
    handle_->attach(nullptr);
    if (bridge_) bridge_->close();
    // Tasks still running on the runtime stop here; nothing waits for them. They are dropped
    // (their frames destroyed, their guards run) when the runtime's last owner lets it go.
    runtime_->stop();
}

AppHandle& Shell::app() { return *handle_; }

std::string Shell::content_security_policy() const {
    return config_.csp_prefix + " " + backend_->ipc_origin();
}

std::string Shell::start_url() const {
    if (config_.dev_url) return *config_.dev_url;
    return backend_->app_origin() + "/" + config_.window.entry;
}

Result<int> Shell::run(CommandTable commands, SetupHook setup, BridgeOptions options) {
    bridge_ = std::make_unique<Bridge>(*backend_, runtime_->executor(), std::move(commands), std::move(options));
    handle_->attach(bridge_.get());

    BackendHooks hooks;
    hooks.on_message = [this](std::string message) { bridge_->handle_message(message); };
    // The file span and the policy are captured when run starts, so serve_files must be called
    // before run to take effect.
    hooks.serve = [files = files_, csp = content_security_policy(), entry = config_.window.entry](std::string_view path) {
        return serve_asset(files, path, entry, csp);
    };
    hooks.on_theme_changed = [this](Theme t) { bridge_->theme_changed(t); };
    // window_lost_ is looked up when the event fires, so a callback set after run still applies.
    hooks.on_window_lost = [this](const Error& e) {
        if (window_lost_) window_lost_(e);
    };

    auto created = backend_->create_window(config_.window, start_url(), Bridge::init_script(backend_->post_function()),
                                           std::move(hooks));
    // After an early return the bridge stays attached; the destructor detaches and closes it.
    if (!created) return fail(std::move(created.error()).context("creating the window"));

    if (setup) {
        BackendWindows windows(*backend_);
        if (auto r = setup(windows); !r) return fail(std::move(r.error()).context("setup hook failed"));
    }
    int code = backend_->run();
    handle_->attach(nullptr);
    bridge_->close();
    return code;
}

} // namespace brindle::shell
