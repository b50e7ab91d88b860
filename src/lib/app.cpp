#include "lib/app.hpp"

#include <cstdio>

#include "lib/app_config.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/setup_hook.hpp"
#include "lib/window_lost.hpp"
#include "log/logger.hpp"
#include "paths/home.hpp"
#include "platform/fatal_error.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

namespace brindle::app {

namespace {

int fatal(const Error& e) {
    log::error(log::target::lib, fatal_message, {log::error_field("err", e)});
    auto line = fmt::format("{}: {:#}\n", fatal_message, e);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // The process ends next: the start and fatal records must reach the file first.
    log::flush_before_exit();
    platform::show_fatal_error("Brindle Agent Setup", line);
    return 1;
}

int run_window(const StartupOptions& options, bootstrap::BootstrapRun bootstrap_run) {
    // One install window per home: a second start shows the open one instead. An update run keeps
    // to its own claim and opens its window whatever else is open.
    std::optional<platform::InstanceLock> instance;
    if (options.mode() == RunMode::Install) {
        auto home = paths::resolve_home();
        instance = platform::take_instance_lock(home);
        if (!instance) {
            bool shown = platform::bring_instance_to_front(home, 5000);
            log::info(log::target::lib, "Brindle Agent Setup is already open for this home",
                      {log::Field("window_shown", shown)});
            return 0;
        }
    }
    auto backend = shell::make_platform_backend();
    if (!backend) return fatal(backend.error());

    // Declared first, so it goes last: the window closed, the shell stops the runtime, the app
    // state lets go, and then the runtime drops the runs still on it (an update releases its
    // claim, a running script's tree is ended).
    auto runtime = std::make_shared<shell::Runtime>();
    auto state = std::make_shared<AppState>(runtime->executor(), options.mode());
    shell::Shell shell(std::move(*backend), app_config(), runtime);

    CommandDeps deps;
    deps.state = state;
    deps.app = &shell.app();
    deps.bootstrap_run = std::move(bootstrap_run);
    deps.command_line = options.args;
    shell.on_window_lost([&shell, state, ex = runtime->executor()](const Error& e) {
        window_lost(shell.app(), state, ex, e);
    });
    shell::BridgeOptions bridge;
    bridge.open_url = [](std::string_view url) { return platform::open_url(url); };

    auto code = shell.run(make_command_table(std::move(deps)), show_main_window, std::move(bridge));
    if (!code) return fatal(code.error());
    return *code;
}

} // namespace

int run_app(const StartupOptions& options, bootstrap::BootstrapRun bootstrap_run) {
    const int code = run_window(options, std::move(bootstrap_run));
    // A run dropped with the window has said so on its way out; that record is the log's last.
    log::flush_before_exit();
    return code;
}

} // namespace brindle::app
