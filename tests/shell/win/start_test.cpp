// The real executable started by these tests, against what other copies of the program (or a
// stranger) leave around it. Wine has no WebView2 runtime: a start that got its loader written
// and loaded ends with the missing-runtime message, any trouble before that ends with its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

namespace brindle::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view runtime_missing = "WebView2 Runtime is not installed";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file held open the way another process's loaded copy holds it: readable by others, never
// written, renamed over or deleted while it is open (CreateFileW: a later open asking for write
// or delete access fails with a sharing violation).
class HeldFile {
public:
    explicit HeldFile(const fs::path& p)
        : h_(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

struct Start {
    fs::path exe = path_from_utf8(BRINDLE_SETUP_EXE);
    fs::path home;
    fs::path message_file;
};

// Starts the program with the home and message file given, not waiting for it.
std::unique_ptr<Child> launch(const Start& s) {
    ScopedEnv env;
    env.set("BRINDLE_HOME", path_to_utf8(s.home)).set("BRINDLE_TEST_FATAL_ERROR_FILE", path_to_utf8(s.message_file));
    return std::make_unique<Child>(std::vector<std::wstring>{s.exe.native()});
}

// The message the program ended with ("" when it showed none).
std::string run_to_end(const Start& s) {
    auto child = launch(s);
    EXPECT_TRUE(child->started());
    child->wait();
    return slurp(s.message_file);
}

std::vector<fs::path> loaders_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().native().starts_with(L"WebView2Loader")) out.push_back(e.path());
    return out;
}

// Everything in the folder but the loader this build writes: leftovers of a start.
std::vector<fs::path> others_in(const fs::path& folder, const fs::path& ours) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path() != ours) out.push_back(e.path().filename());
    return out;
}

// The name this build gives its loader, learnt from a start into an empty home.
fs::path own_loader_name() {
    static const fs::path name = [] {
        TempDir dir;
        Start s{.home = dir / "home", .message_file = dir / "message.txt"};
        run_to_end(s);
        auto found = loaders_in(s.home / "webview2");
        return found.size() == 1 ? found.front().filename() : fs::path();
    }();
    return name;
}

TEST(LoaderInHome, EachStartWritesOneLoaderNamedByItsContentAndLoadsIt) {
    TempDir dir;
    Start s{.home = dir / "home", .message_file = dir / "message.txt"};
    EXPECT_NE(run_to_end(s).find(runtime_missing), std::string::npos);
    auto found = loaders_in(s.home / "webview2");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(slurp(found.front()).substr(0, 2), "MZ");
    EXPECT_TRUE(others_in(s.home / "webview2", found.front()).empty());
    // Another build of the loader gets another name: the name changes with the content.
    EXPECT_NE(found.front().filename(), fs::path(L"WebView2Loader.dll"));
    EXPECT_EQ(found.front().filename(), own_loader_name());
}

struct HomeCase {
    const char* name;
    // Prepares the webview2 folder; returns what must stay open while the program starts.
    std::function<std::shared_ptr<void>(const fs::path& folder)> prepare;
};

const HomeCase home_cases[] = {
    {"older build's different loader, loaded by a running copy",
     [](const fs::path& folder) -> std::shared_ptr<void> {
         spit(folder / "WebView2Loader.dll", "MZ an older loader");
         auto held = std::make_shared<HeldFile>(folder / "WebView2Loader.dll");
         EXPECT_TRUE(held->held());
         return held;
     }},
    {"the same loader, loaded by a running copy",
     [](const fs::path& folder) -> std::shared_ptr<void> {
         TempDir first;
         Start s{.home = first / "home", .message_file = first / "m.txt"};
         run_to_end(s);
         auto theirs = s.home / "webview2" / own_loader_name();
         fs::create_directories(folder);
         fs::copy_file(theirs, folder / own_loader_name());
         auto held = std::make_shared<HeldFile>(folder / own_loader_name());
         EXPECT_TRUE(held->held());
         return held;
     }},
    {"a damaged copy under this build's name",
     [](const fs::path& folder) -> std::shared_ptr<void> {
         spit(folder / own_loader_name(), "not a DLL");
         return nullptr;
     }},
    {"a file of the old fixed name that is not a DLL",
     [](const fs::path& folder) -> std::shared_ptr<void> {
         spit(folder / "WebView2Loader.dll", "not a DLL");
         return nullptr;
     }},
};

TEST(LoaderInHome, StartsWhateverOtherCopiesLeftInTheFolder) {
    ASSERT_FALSE(own_loader_name().empty());
    for (const auto& c : home_cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Start s{.home = dir / "home", .message_file = dir / "message.txt"};
        auto folder = s.home / "webview2";
        auto hold = c.prepare(folder);
        auto message = run_to_end(s);
        EXPECT_NE(message.find(runtime_missing), std::string::npos) << message;
        EXPECT_EQ(slurp(folder / own_loader_name()).substr(0, 2), "MZ");
    }
}

// A loader that cannot be written is a fault of the home, not a missing WebView2: the message
// says what failed and where.
TEST(LoaderInHome, AnUnwritableFolderIsReportedAsSuch) {
    TempDir dir;
    Start s{.home = dir / "home", .message_file = dir / "message.txt"};
    spit(s.home / "webview2", "a file where the folder belongs");
    auto message = run_to_end(s);
    EXPECT_TRUE(message.starts_with("error while running Brindle Agent Setup: writing the WebView2 loader to "))
        << message;
    EXPECT_NE(message.find(path_to_utf8(s.home / "webview2" / own_loader_name())), std::string::npos) << message;
    EXPECT_EQ(message.find("not available"), std::string::npos) << message;
}

TEST(LoaderInHome, TwoFirstStartsIntoOneEmptyHomeBothStart) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        Start a{.home = dir / "home", .message_file = dir / "a.txt"};
        Start b{.home = dir / "home", .message_file = dir / "b.txt"};
        auto first = launch(a);
        auto second = launch(b);
        first->wait();
        second->wait();
        EXPECT_NE(slurp(a.message_file).find(runtime_missing), std::string::npos) << slurp(a.message_file);
        EXPECT_NE(slurp(b.message_file).find(runtime_missing), std::string::npos) << slurp(b.message_file);
        auto folder = a.home / "webview2";
        EXPECT_TRUE(others_in(folder, folder / own_loader_name()).empty());
    }
}

} // namespace
} // namespace brindle::test
