// Runs the update hand-off for an install root, as an updater would, with short waits (but time
// enough for a killed process to be gone); then writes the reported lines to the file given as
// the second argument and ends with 0.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.hpp"
#include "platform/args.hpp"
#include "update/handoff.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    auto args = brindle::platform::command_line_args(argc, argv);
    if (args.size() != 2 || !args[0] || !args[1]) return 64;
    const auto root = brindle::path_from_utf8(*args[0]);
    const auto out = brindle::path_from_utf8(*args[1]);
    std::string lines;
    boost::asio::io_context io;
    boost::asio::co_spawn(io,
                          brindle::update::run_handoff(root, [&](std::string_view l) { (lines += l) += '\n'; },
                                                       {300ms, 50ms, 2000ms}),
                          boost::asio::detached);
    io.run();
    auto tmp = out;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << lines;
    std::filesystem::rename(tmp, out);
    return 0;
}
