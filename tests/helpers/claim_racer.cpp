// One of many updaters racing for the update claim, or with the fourth argument "install" one of
// many installs racing for the install lock. Arguments: the product home, a folder for the
// signals, and this racer's number. It leaves "ready.<n>", waits for "go", takes part in the
// claim (or tries the lock), writes "won" or "lost" to "result.<n>", and keeps running (a
// winner's claim stays live, its lock held) until "end" appears. With the number "hold" an
// install racer takes the lock at once, leaves "held" and keeps the lock until it is killed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.hpp"
#include "bootstrap/install_lock.hpp"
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

// Written aside and renamed, so that the test never reads a half-written file.
void put(const fs::path& p, std::string_view text) {
    fs::path tmp = p;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, p);
}

// Writes the result, then waits for the end.
int report(const fs::path& signals, const std::string& n, bool won) {
    put(signals / ("result." + n), won ? "won" : "lost");
    return wait_for(signals / "end", std::chrono::milliseconds(20)) ? 0 : 71;
}

} // namespace

int main(int argc, char** argv) {
    auto args = brindle::platform::command_line_args(argc, argv);
    if (args.size() < 3 || args.size() > 4 || !args[0] || !args[1] || !args[2]) return 64;
    const fs::path home = brindle::path_from_utf8(*args[0]);
    const fs::path signals = brindle::path_from_utf8(*args[1]);
    const std::string n = *args[2];
    const bool install = args.size() == 4 && args[3] == "install";

    if (install && n == "hold") {
        auto lock = brindle::bootstrap::lock_install(home);
        if (!lock) return 65;
        put(signals / "held", "");
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    put(signals / ("ready." + n), "");
    if (!wait_for(signals / "go", std::chrono::milliseconds(1))) return 70;
    // The claim or the lock stays until the end: a winner's marker stays live, its lock held.
    if (install) {
        auto lock = brindle::bootstrap::lock_install(home);
        return report(signals, n, lock.has_value());
    }
    auto claim = brindle::update::claim_update(home);
    return report(signals, n, claim.has_value());
}
