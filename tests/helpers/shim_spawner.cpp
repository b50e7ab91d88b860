// Stands in for the product's backend when it starts the updater: starts the program given by
// its arguments (program, then that program's arguments) as its own child, then idles until
// killed.
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "base/text.hpp"
#include "platform/args.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    auto args = brindle::platform::command_line_args(argc, argv);
    if (args.empty()) return 64;
    brindle::platform::SpawnOptions o;
    for (const auto& a : args)
        if (!a) return 64;
    o.program = brindle::path_from_utf8(*args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) o.args.push_back(*args[i]);
    o.detached = true; // nobody reads its output; it stays our child all the same
    boost::asio::io_context io;
    if (!brindle::platform::ChildProcess::spawn(io.get_executor(), o)) return 65;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
