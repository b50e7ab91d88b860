// Runs the update hand-off for an install root, as an updater would, with short waits (but time
// enough for a killed process to be gone); then writes the reported lines to the file given as
// the second argument and ends with 0.
// "run <program> [arguments]" instead stands in for another updater in the middle of its run:
// it starts the program (its CLI child) and idles until killed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/text.hpp"
#include "platform/args.hpp"
#include "platform/process.hpp"
#include "update/handoff.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    auto args = brindle::platform::command_line_args(argc, argv);
    if (args.size() >= 2 && args[0] == "run") {
        brindle::platform::SpawnOptions o;
        o.program = brindle::path_from_utf8(args[1].value_or(""));
        for (std::size_t i = 2; i < args.size(); ++i) o.args.push_back(args[i].value_or(""));
        o.detached = true;
        boost::asio::io_context io;
        if (!brindle::platform::ChildProcess::spawn(io.get_executor(), o)) return 65;
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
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
