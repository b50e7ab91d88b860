#include "lib/program.hpp"

#include "lib/app.hpp"
#include "lib/startup.hpp"
#include "lib/unattended.hpp"
#include "platform/args.hpp"
#include "platform/https_get.hpp"

namespace brindle::app {

int run_program(int argc, char** argv, bootstrap::BootstrapRunOptions run_options) {
    auto opts = parse_startup_options(platform::command_line_args(argc, argv));
    // --help, --version and bad usage are answered before anything is logged or started.
    if (auto code = answer_without_running(opts)) return *code;
    if (auto code = refuse_unusable_home(opts)) return *code;
    prepare_logging();
    // Before any thread of a run exists.
    platform::init_https_get();
    log_startup_options(opts);
    auto run = [run_options = std::move(run_options)](AppHandle& app, bootstrap::StartBootstrapArgs args,
                                                      std::shared_ptr<CancelChannel> cancel) {
        return bootstrap::run_bootstrap(app, std::move(args), std::move(cancel), run_options);
    };
    if (opts.unattended) return run_unattended(opts, run);
    return run_app(opts, run);
}

} // namespace brindle::app
