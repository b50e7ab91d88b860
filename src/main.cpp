#include "lib/startup.hpp"
#include "platform/args.hpp"

int main(int argc, char** argv) {
    brindle::prepare_logging();
    auto opts = brindle::read_startup_options(brindle::platform::command_line_args(argc, argv));
    (void)opts;
    return 0;
}
