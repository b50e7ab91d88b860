// Writers killed at random points: a helper rewrites a file through the program's own write
// path again and again and is killed at a random moment, while a reader checks that the file
// only ever holds a whole old or a whole new version.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "paths/locations.hpp"
#include "platform/fs.hpp"
#include "support/helper_processes.hpp"
#include "support/temp_dir.hpp"
#include "update/claim.hpp"

namespace brindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One file that the write-loop helper keeps rewriting. args selects the helper's mode and path,
// and whole tells a complete version apart from a partial one.
struct Target {
    const char* name;
    std::vector<std::string> args;
    fs::path file;
    std::function<bool(const std::string&)> whole;
    bool removed_on_purpose = false; // the claim is released between writes
};

// A complete marker is a JSON object of exactly four members that ends in a closing brace and a
// newline. Its pinnedCommit is a string of 65,536 copies of one character. Parsing with exceptions
// off turns bad text into a value that is not an object, so cut-off text fails here.
bool whole_marker(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || j.size() != 4 || !text.ends_with("}\n") || !j["pinnedCommit"].is_string()) return false;
    auto pin = j["pinnedCommit"].get<std::string>();
    return pin.size() == 64 * 1024 && pin.find_first_not_of(pin.front()) == std::string::npos;
}

// A complete claim parses with a pid and a nonzero claim time and holds exactly one newline.
bool whole_claim(const std::string& text) {
    auto m = update::parse_marker(text);
    return m.pid && m.claimed_at != 0 && std::count(text.begin(), text.end(), '\n') == 1;
}

// The script the helper caches, as it writes it before adding the byte-order mark.
std::string plain_script() {
    std::string plain;
    // Lines are added until the text reaches at least 256 KiB, so it always ends on a whole line.
    for (int i = 0; plain.size() < 256 * 1024; ++i) plain += "Write-Host \"line " + std::to_string(i) + "\"\n";
    return plain;
}

// Starts the helper up to 20 times and kills it after a random 1 to 60 ms. The file is checked
// continuously from a reader thread and once more after each kill.
void kill_writer_repeatedly(const Target& t, const std::vector<std::pair<std::string, std::string>>& env) {
    constexpr int rounds = 20;
    std::mt19937 random(std::random_device{}());
    std::atomic<bool> stop{false}, seen{false};
    std::vector<std::string> bad;
    std::mutex bad_mutex;
    // A failed read counts as "no file" only once a file has been seen, only when the target is
    // not removed on purpose, and only when the file is really absent. A read that fails while the
    // file exists is not counted.
    auto check = [&](bool final) {
        auto text = platform::read_file(t.file);
        std::string problem;
        if (text && !t.whole(*text)) problem = fmt::format("a part of {} bytes", text->size());
        else if (!text && seen && !t.removed_on_purpose && !fs::exists(t.file)) problem = "no file";
        if (text) seen = true;
        if (!problem.empty()) {
            std::lock_guard lock(bad_mutex);
            bad.push_back(fmt::format("{}: {}", final ? "after the kill" : "while written", problem));
        }
    };
    // The reader runs until stop is set and shares seen and bad with the main loop; the mutex
    // guards bad.
    std::thread reader([&] {
        while (!stop) check(false);
    });
    fs::path started = t.file;
    started += ".started";
    for (int round = 0; round < rounds; ++round) {
        test::HelperProcesses helpers;
        auto i = helpers.start(BRINDLE_HELPER_WRITE_LOOP, t.args, env);
        if (!i) break;
        // Only the first round waits, for up to 60 s, until the .started file exists, which shows
        // the writer finished at least one write. Later rounds kill without waiting.
        if (round == 0 && !test::eventually([&] { return fs::exists(started); }, 60s)) {
            ADD_FAILURE() << t.name << ": the writer never finished a first write";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 60)(random)));
        helpers.kill(*i);
        EXPECT_TRUE(helpers.wait_all(30s));
        // A writer that ended on its own would give another exit code and fail this check.
        EXPECT_EQ(helpers.exit_code(*i), platform::killed_exit_code) << t.name << ": the writer stopped by itself";
        check(true);
    }
    stop = true;
    reader.join();
    EXPECT_TRUE(bad.empty()) << t.name << ": " << bad.size() << " bad reads, the first " << bad.front();
}

TEST(KillDuringWrite, ReadersSeeOnlyWholeFiles) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path cache = dir / "cache" / "install.ps1";
    fs::create_directories(cache.parent_path());
    const std::string plain = plain_script();
    // The self-copy is whole only when it equals the helper's own executable, byte for byte.
    const std::string self = test::read_file(path_from_utf8(BRINDLE_HELPER_WRITE_LOOP));
    ASSERT_FALSE(self.empty());
    const Target targets[] = {
        {"completion marker", {"marker", path_to_utf8(dir.path())}, paths::completion_marker(dir.path()),
         whole_marker},
        {"update claim", {"claim", path_to_utf8(home)}, paths::update_claim_marker(home), whole_claim, true},
        {"updater self-copy", {"self-copy"}, paths::staged_installer(home),
         [&](const std::string& text) { return text == self; }},
        {"cached script", {"cache", path_to_utf8(cache)}, cache,
         [&](const std::string& text) { return text == plain || text == "\xEF\xBB\xBF" + plain; }},
    };
    // Every target runs with BRINDLE_HOME set to the test's home, where the claim and the staged
    // installer live.
    for (const auto& t : targets) kill_writer_repeatedly(t, {{"BRINDLE_HOME", path_to_utf8(home)}});
}

} // namespace
} // namespace brindle::app
