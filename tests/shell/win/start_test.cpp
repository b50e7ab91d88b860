// The real executable started by these tests, against what other copies of the program (or a
// stranger) leave around it. Wine has no WebView2 runtime: a start that got its loader written
// and loaded ends with the missing-runtime message, any trouble before that ends with its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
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
std::unique_ptr<Child> launch(const Start& s, std::vector<std::wstring> args = {}) {
    ScopedEnv env;
    env.set("BRINDLE_HOME", path_to_utf8(s.home)).set("BRINDLE_TEST_FATAL_ERROR_FILE", path_to_utf8(s.message_file));
    args.insert(args.begin(), s.exe.native());
    return std::make_unique<Child>(args);
}

// The message the program ended with ("" when it showed none).
std::string run_to_end(const Start& s) {
    auto child = launch(s);
    EXPECT_TRUE(child->started());
    child->wait();
    return read_file(s.message_file);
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
    EXPECT_EQ(read_file(found.front()).substr(0, 2), "MZ");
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
         write_file(folder / "WebView2Loader.dll", "MZ an older loader");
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
         write_file(folder / own_loader_name(), "not a DLL");
         return nullptr;
     }},
    {"a file of the old fixed name that is not a DLL",
     [](const fs::path& folder) -> std::shared_ptr<void> {
         write_file(folder / "WebView2Loader.dll", "not a DLL");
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
        EXPECT_EQ(read_file(folder / own_loader_name()).substr(0, 2), "MZ");
    }
}

// A loader that cannot be written is a fault of the home, not a missing WebView2: the message
// says what failed and where.
TEST(LoaderInHome, AnUnwritableFolderIsReportedAsSuch) {
    TempDir dir;
    Start s{.home = dir / "home", .message_file = dir / "message.txt"};
    write_file(s.home / "webview2", "a file where the folder belongs");
    auto message = run_to_end(s);
    EXPECT_TRUE(message.starts_with("error while running Brindle Agent Setup: writing the WebView2 loader to "))
        << message;
    EXPECT_NE(message.find(path_to_utf8(s.home / "webview2" / own_loader_name())), std::string::npos) << message;
    EXPECT_EQ(message.find("not available"), std::string::npos) << message;
}

// Two update runs: an install start would hand over to the first one's window.
TEST(LoaderInHome, TwoFirstStartsIntoOneEmptyHomeBothStart) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        Start a{.home = dir / "home", .message_file = dir / "a.txt"};
        Start b{.home = dir / "home", .message_file = dir / "b.txt"};
        auto first = launch(a, {L"--update"});
        auto second = launch(b, {L"--update"});
        first->wait();
        second->wait();
        EXPECT_NE(read_file(a.message_file).find(runtime_missing), std::string::npos) << read_file(a.message_file);
        EXPECT_NE(read_file(b.message_file).find(runtime_missing), std::string::npos) << read_file(b.message_file);
        auto folder = a.home / "webview2";
        EXPECT_TRUE(others_in(folder, folder / own_loader_name()).empty());
    }
}

// Windows looks for a DLL that is not one of its KnownDLLs in the program's own folder first
// (Dynamic-link library search order: the standard search order for unpackaged apps), so a DLL
// left where the program was downloaded to would run inside it. Wine prefers its builtin DLLs
// for most names; "native,builtin" in a program's DllOverrides (Wine's AppDefaults registry
// key, read when a process of that name starts) makes it search for these the way Windows does.
class PlantedDlls {
public:
    // The names: the system DLLs the program uses that are not KnownDLLs. (Not version.dll,
    // which the WebView2 loader loads: under Wine the builtin shell32 imports it at process
    // start, from the program's folder when native comes first; on Windows a KnownDLL's imports
    // come from System32.)
    static constexpr const wchar_t* names[] = {L"bcrypt", L"crypt32", L"dwmapi", L"mswsock", L"winhttp"};

    // A copy of `program` in a folder of its own, named `exe_name`, with the DLLs beside it.
    PlantedDlls(const fs::path& program, const std::wstring& exe_name) : exe_(dir_ / "app" / exe_name) {
        fs::create_directories(dir_ / "app");
        fs::create_directories(dir_ / "markers");
        fs::copy_file(program, exe_);
        const std::wstring key = L"Software\\Wine\\AppDefaults\\" + exe_name + L"\\DllOverrides";
        for (const wchar_t* name : names) {
            fs::copy_file(path_from_utf8(BRINDLE_PLANTED_DLL), dir_ / "app" / (std::wstring(name) + L".dll"));
            const wchar_t order[] = L"native,builtin";
            EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, order, sizeof order), ERROR_SUCCESS);
        }
    }

    const fs::path& exe() const { return exe_; }
    const TempDir& dir() const { return dir_; }
    ScopedEnv marker_env() const { return ScopedEnv("BRINDLE_TEST_PLANTED_MARKERS", path_to_utf8(dir_ / "markers")); }

    std::vector<std::string> loaded() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_ / "markers")) out.push_back(path_to_utf8(e.path().filename()));
        return out;
    }

private:
    TempDir dir_;
    fs::path exe_;
};

TEST(DllSearch, DllsPlantedBesideTheProgramAreNotLoaded) {
    PlantedDlls planted(path_from_utf8(BRINDLE_SETUP_EXE), L"brindle-setup-planted.exe");
    Start s{.exe = planted.exe(), .home = planted.dir() / "home", .message_file = planted.dir() / "message.txt"};
    auto env = planted.marker_env();
    auto message = run_to_end(s);
    EXPECT_NE(message.find(runtime_missing), std::string::npos) << message;
    EXPECT_TRUE(planted.loaded().empty()) << "loaded from the program's folder: " << testing::PrintToString(planted.loaded());
}

// A delay-loaded DLL is loaded by name at its first call: from System32 once the search is
// limited, from the program's folder without it (which shows the planted DLL would be found).
TEST(DllSearch, DelayLoadedDllsComeFromSystem32OnceTheSearchIsLimited) {
    struct Case {
        const wchar_t* argument;
        bool planted_loaded;
    };
    for (auto c : {Case{L"restricted", false}, Case{L"standard", true}}) {
        SCOPED_TRACE(path_to_utf8(c.argument));
        PlantedDlls planted(path_from_utf8(BRINDLE_DLL_PROBE), L"brindle-dll-probe.exe");
        auto env = planted.marker_env();
        EXPECT_EQ(run_program({planted.exe().native(), c.argument}), 0u);
        auto loaded = planted.loaded();
        EXPECT_EQ(!loaded.empty(), c.planted_loaded) << testing::PrintToString(loaded);
    }
}

} // namespace
} // namespace brindle::test
