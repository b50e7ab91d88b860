// Stands in for the desktop application (BrindleAgent) in the launch tests; behaves the same on
// every system. Copied to where the build is looked for, it writes its working folder and a
// newline to the file "launched" beside itself (in one piece, through a rename), then keeps
// running for the milliseconds given as its argument (none: it ends at once), so that a test can
// see it outlive the program that started it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/text.hpp"
#include "platform/args.hpp"
#include "platform/fs.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    auto args = brindle::platform::command_line_args(argc, argv);
    auto self = brindle::platform::current_exe_path();
    if (!self) return 92;
    const fs::path launched = self->parent_path() / "launched";
    {
        std::ofstream(fs::path(launched).concat(".tmp"), std::ios::binary | std::ios::trunc)
            << brindle::path_to_utf8(fs::current_path()) << "\n";
    }
    std::error_code ec;
    fs::rename(fs::path(launched).concat(".tmp"), launched, ec);
    if (ec) return 93;
    if (!args.empty() && args[0]) std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[0]->c_str())));
    return 0;
}
