// Runs the start-up steps before the window (log folder, logger, options, start record) and
// waits for the record to reach the file.
#include "lib/startup.hpp"
#include "log/logger.hpp"
#include "platform/args.hpp"

int main(int argc, char** argv) {
    brindle::app::prepare_logging();
    brindle::app::read_startup_options(brindle::platform::command_line_args(argc, argv));
    if (auto* l = brindle::log::installed()) l->flush();
    return 0;
}
