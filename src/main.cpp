#include "bootstrap/event.hpp"
#include "lib/app.hpp"
#include "lib/startup.hpp"
#include "platform/args.hpp"

namespace {

// Stands in for the install run until it is part of the program: it reports a clear failure
// through the usual channel so the front end shows it.
boost::asio::awaitable<brindle::Result<std::string>> run_not_available(brindle::AppHandle& app,
                                                                        brindle::StartBootstrapArgs,
                                                                        std::shared_ptr<brindle::CancelChannel>) {
    std::string message = "the install run is not available in this build";
    brindle::emit_bootstrap_event(app, brindle::FailedEvent{std::nullopt, message});
    co_return brindle::fail(message);
}

} // namespace

int main(int argc, char** argv) {
    brindle::prepare_logging();
    auto opts = brindle::read_startup_options(brindle::platform::command_line_args(argc, argv));
    return brindle::run_app(opts, run_not_available);
}
