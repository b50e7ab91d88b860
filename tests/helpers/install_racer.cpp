// One of many installs racing for the install lock of a product home. Arguments: the product
// home, a folder for the signals, and this racer's number. It leaves "ready.<n>", waits for "go",
// tries the lock, writes "won" or "lost" to "result.<n>", and keeps running (a winner keeps the
// lock) until "end" appears. With the number "hold" it takes the lock at once, says so in
// "held", and keeps it until it is killed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.hpp"
#include "bootstrap/install_lock.hpp"
#include "platform/args.hpp"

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

// Written aside and renamed, so that the test never reads a half-written file.
void put(const fs::path& p, std::string_view text) {
    fs::path tmp = p;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, p);
}

} // namespace

int main(int argc, char** argv) {
    auto args = brindle::platform::command_line_args(argc, argv);
    if (args.size() != 3 || !args[0] || !args[1] || !args[2]) return 64;
    const fs::path home = brindle::path_from_utf8(*args[0]);
    const fs::path signals = brindle::path_from_utf8(*args[1]);
    const std::string n = *args[2];

    if (n == "hold") {
        auto lock = brindle::bootstrap::lock_install(home);
        if (!lock) return 65;
        put(signals / "held", "");
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    put(signals / ("ready." + n), "");
    if (!wait_for(signals / "go", std::chrono::milliseconds(1))) return 70;
    auto lock = brindle::bootstrap::lock_install(home);
    put(signals / ("result." + n), lock ? "won" : brindle::bootstrap::is_install_locked(lock.error()) ? "lost" : "error");
    return wait_for(signals / "end", std::chrono::milliseconds(20)) ? 0 : 71;
}
