#include "bootstrap/run.hpp"
#include "install_script/download_options.hpp"
#include "lib/app.hpp"
#include "lib/startup.hpp"
#include "platform/args.hpp"

int main(int argc, char** argv) {
    brindle::prepare_logging();
    // Before any other thread exists.
    brindle::install_script::init_download_client();
    auto opts = brindle::read_startup_options(brindle::platform::command_line_args(argc, argv));
    return brindle::run_app(opts, [](brindle::AppHandle& app, brindle::StartBootstrapArgs args,
                                     std::shared_ptr<brindle::CancelChannel> cancel) {
        return brindle::run_bootstrap(app, std::move(args), std::move(cancel));
    });
}
