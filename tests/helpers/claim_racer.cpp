// One of many updaters racing for the update claim. Arguments: the product home, a folder for
// the signals, and this racer's number. It leaves "ready.<n>", waits for "go", takes part in the
// claim, writes "won" or "lost" to "result.<n>", and keeps running (a winner's claim stays live)
// until "end" appears.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.hpp"
#include "platform/args.hpp"
#include "update/claim.hpp"

namespace fs = std::filesystem;

namespace {

bool wait_for(const fs::path& p, std::chrono::milliseconds step) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (!fs::exists(p, ec)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

void put(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace

int main(int argc, char** argv) {
    auto args = brindle::platform::command_line_args(argc, argv);
    if (args.size() != 3 || !args[0] || !args[1] || !args[2]) return 64;
    const fs::path home = brindle::path_from_utf8(*args[0]);
    const fs::path signals = brindle::path_from_utf8(*args[1]);
    const std::string n = *args[2];

    put(signals / ("ready." + n), "");
    if (!wait_for(signals / "go", std::chrono::milliseconds(1))) return 70;
    auto claim = brindle::update::claim_update(home);
    // Written aside and renamed, so that the test never reads a half-written result.
    put(signals / ("result." + n + ".tmp"), claim ? "won" : "lost");
    fs::rename(signals / ("result." + n + ".tmp"), signals / ("result." + n));
    return wait_for(signals / "end", std::chrono::milliseconds(20)) ? 0 : 71;
}
