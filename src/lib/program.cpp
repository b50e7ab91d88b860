/*
 * Runs the program in a fixed order: read the options, answer help, version or bad usage, refuse
 * the system account or an unusable home, open the --log copy, start logging, set up HTTPS, then
 * hand over to the window or the unattended run. Each refusal returns its exit code at once, so
 * nothing is logged before the home and log are ready.
 */
#include "lib/program.hpp"

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/startup.hpp"
#include "lib/unattended.hpp"
#include "platform/args.hpp"
#include "platform/fatal_error.hpp"
#include "platform/https_get.hpp"
#include "platform/system_account.hpp"

namespace brindle::app {

int run_program(int argc, char** argv, bootstrap::BootstrapRunOptions run_options) {
    auto opts = parse_startup_options(platform::command_line_args(argc, argv));
    // Done first, so that no later step can raise a system error dialog in a run that has no
    // window.
    if (opts.unattended) platform::no_system_error_dialogs();
    // --help, --version and bad usage are answered before anything is logged or started.
    if (auto code = answer_without_running(opts)) return *code;
    if (auto code = refuse_system_account(opts, platform::runs_as_system_account)) return *code;
    if (auto code = refuse_unusable_home(opts)) return *code;
    auto log_copy = open_log_copy(opts);
    // A --log file that cannot be opened ends the program with run_failed, reported as the error
    // with its context.
    if (!log_copy) return refuse_start(opts, fmt::format("brindle-setup: {:#}\n", log_copy.error()), exit_code::run_failed);
    prepare_logging(std::move(*log_copy));
    // Before any thread of a run exists.
    platform::init_https_get();
    log_startup_options(opts);
    // Nobody can answer a question there.
    run_options.can_ask_user = !opts.unattended;
    // The options are moved into the closure, so every run it starts uses the same options,
    // including can_ask_user.
    auto run = [run_options = std::move(run_options)](AppHandle& app, bootstrap::StartBootstrapArgs args,
                                                      std::shared_ptr<CancelChannel> cancel) {
        return bootstrap::run_bootstrap(app, std::move(args), std::move(cancel), run_options);
    };
    if (opts.unattended) return run_unattended(opts, run);
    return run_app(opts, run);
}

} // namespace brindle::app
