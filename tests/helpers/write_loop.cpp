// Rewrites one file again and again through the program's own write path until it is killed,
// for the tests that kill a writer at random points. Arguments: what to write and where.
//   marker ROOT   the completion marker under ROOT, pins of 64 KiB alternating 'a' and 'b'
//   claim HOME    the update claim, taken and released
//   self-copy     this program copied into BRINDLE_HOME as the staged updater
//   cache FILE    a cached PowerShell script of 256 KiB, rewritten without its byte-order mark
//                 and then upgraded by the cache's own rewrite
// A write that fails (a reader in the way on Windows) is tried again. The first complete write is
// announced by a file named after the target plus ".started".
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/text.hpp"
#include "bootstrap/marker.hpp"
#include "install_script/upgrade.hpp"
#include "paths/home.hpp"
#include "paths/locations.hpp"
#include "platform/args.hpp"
#include "platform/fs.hpp"
#include "update/claim.hpp"

namespace fs = std::filesystem;
using namespace brindle;

namespace {

void announce(const fs::path& target) {
    static bool done = false;
    if (done) return;
    done = true;
    fs::path p = target;
    p += ".started";
    std::ofstream(p, std::ios::binary) << "";
}

int marker_loop(const fs::path& root) {
    for (unsigned i = 0;; ++i) {
        boost::asio::io_context io;
        std::string pin(64 * 1024, static_cast<char>('a' + i % 2));
        bool ok = false;
        boost::asio::co_spawn(io, bootstrap::write_bootstrap_marker(root, pin, "main", nullptr),
                              [&](std::exception_ptr, Result<nlohmann::json> r) { ok = r.has_value(); });
        io.run();
        if (ok) announce(paths::completion_marker(root));
    }
}

int claim_loop(const fs::path& home) {
    for (;;) {
        auto claim = update::claim_update(home);
        if (!claim) continue;
        announce(paths::update_claim_marker(home));
        update::release_claim(*claim);
    }
}

int self_copy_loop() {
    for (;;) {
        if (paths::copy_installer_to_home()) announce(paths::staged_installer(paths::resolve_home()));
    }
}

int cache_loop(const fs::path& file) {
    std::string plain;
    for (int i = 0; plain.size() < 256 * 1024; ++i) plain += "Write-Host \"line " + std::to_string(i) + "\"\n";
    for (;;) {
        if (!platform::write_file_replacing(file, plain)) continue;
        install_script::upgrade_cached_script(file, [](std::string_view) {}, install_script::ScriptKind::PowerShell);
        announce(file);
    }
}

} // namespace

int main(int argc, char** argv) {
    auto args = platform::command_line_args(argc, argv);
    if (args.empty() || !args[0]) return 64;
    const std::string& mode = *args[0];
    if (mode == "self-copy") return self_copy_loop();
    if (args.size() != 2 || !args[1]) return 64;
    const fs::path target = path_from_utf8(*args[1]);
    if (mode == "marker") return marker_loop(target);
    if (mode == "claim") return claim_loop(target);
    if (mode == "cache") return cache_loop(target);
    return 64;
}
