// One install window per home: the lock, the way back to the open window, and the real
// executable started a second time.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/single_instance.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

namespace brindle::test {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, OneHolderPerHomeWhateverTheSpelling) {
    TempDir dir;
    fs::path home = dir / "Home";
    fs::path other = dir / "Other";
    auto held = platform::take_instance_lock(home);
    ASSERT_TRUE(held);
    struct Case {
        const char* name;
        fs::path home;
        bool free;
    } cases[] = {
        {"the same home", home, false},
        {"in other letter case", dir / "hOME", false},
        {"with a trailing separator", fs::path(home.native() + L"\\"), false},
        {"through a dot segment", dir / "x" / ".." / "Home", false},
        {"another home", other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::take_instance_lock(c.home).has_value(), c.free);
    }
    held.reset();
    EXPECT_TRUE(platform::take_instance_lock(home)) << "free again once released";
}

// A plain top-level window standing in for the holder's main window.
struct TopWindow {
    HWND h = CreateWindowExW(0, L"STATIC", L"Brindle Agent Setup", WS_OVERLAPPEDWINDOW, 50, 50, 400, 300, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ~TopWindow() { DestroyWindow(h); }
};

// Handles this thread's messages for a while (the holder's window answers cross-process calls).
void pump_for(int ms) {
    auto end = GetTickCount64() + ms;
    MSG msg;
    while (GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
}

TEST(InstanceLock, TheHoldersMinimisedWindowIsRestored) {
    TempDir dir;
    auto held = platform::take_instance_lock(dir / "home");
    ASSERT_TRUE(held);
    TopWindow window;
    ASSERT_NE(window.h, nullptr);
    EXPECT_FALSE(platform::bring_instance_to_front(dir / "home", 200)) << "no window shown yet";
    ShowWindow(window.h, SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(IsIconic(window.h));
    EXPECT_TRUE(platform::bring_instance_to_front(dir / "home", 200));
    pump_for(300);
    EXPECT_FALSE(IsIconic(window.h));
    EXPECT_FALSE(platform::bring_instance_to_front(dir / "not held", 0));
}

// The program started while this process holds the lock of a home and shows a minimised
// window: an install start into that home hands over to the window and ends with 0; an update
// run, or a start for another home, goes its own way (to the missing WebView2 runtime here).
TEST(InstanceLock, ASecondInstallStartShowsTheOpenWindowInstead) {
    TempDir dir;
    fs::path home = dir / "home";
    auto held = platform::take_instance_lock(home);
    ASSERT_TRUE(held);
    TopWindow window;
    ShowWindow(window.h, SW_SHOWMINNOACTIVE);
    struct Case {
        const char* name;
        fs::path home;
        std::vector<std::wstring> args;
        DWORD exit_code;
        bool restored;
    } cases[] = {
        {"install, same home", home, {}, 0, true},
        {"update, same home", home, {L"--update"}, 1, false},
        {"install, another home", dir / "other", {}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowWindow(window.h, SW_SHOWMINNOACTIVE);
        fs::path message = dir / "message.txt";
        fs::remove(message);
        ScopedEnv env;
        env.set("BRINDLE_HOME", path_to_utf8(c.home)).set("BRINDLE_TEST_FATAL_ERROR_FILE", path_to_utf8(message));
        std::vector<std::wstring> argv{program(BRINDLE_SETUP_EXE)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child child(argv);
        ASSERT_TRUE(child.started());
        // The window answers the other process's calls while it waits.
        std::optional<DWORD> code;
        for (int i = 0; i < 300 && !code; ++i) {
            pump_for(50);
            code = child.wait_for(0);
        }
        EXPECT_EQ(code, c.exit_code) << read_file(message);
        // The restore reaches the window as a message of its own (ShowWindowAsync).
        for (int i = 0; i < 20 && IsIconic(window.h); ++i) pump_for(50);
        EXPECT_EQ(!IsIconic(window.h), c.restored);
        if (c.exit_code == 0) {
            EXPECT_FALSE(fs::exists(message)) << read_file(message);
        }
    }
}

} // namespace
} // namespace brindle::test
