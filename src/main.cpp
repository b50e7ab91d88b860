#include "bootstrap/run.hpp"
#include "lib/app.hpp"
#include "lib/startup.hpp"
#include "lib/unattended.hpp"
#include "platform/args.hpp"
#include "platform/https_get.hpp"

int main(int argc, char** argv) {
    auto opts = brindle::app::parse_startup_options(brindle::platform::command_line_args(argc, argv));
    // --help, --version and bad usage are answered before anything is logged or started.
    if (auto code = brindle::app::answer_without_running(opts)) return *code;
    if (auto code = brindle::app::refuse_unusable_home(opts)) return *code;
    brindle::app::prepare_logging();
    // Before any thread of a run exists.
    brindle::platform::init_https_get();
    brindle::app::log_startup_options(opts);
    auto run = [](brindle::AppHandle& app, brindle::bootstrap::StartBootstrapArgs args,
                  std::shared_ptr<brindle::CancelChannel> cancel) {
        return brindle::bootstrap::run_bootstrap(app, std::move(args), std::move(cancel));
    };
    if (opts.unattended) return brindle::app::run_unattended(opts, run);
    return brindle::app::run_app(opts, run);
}
