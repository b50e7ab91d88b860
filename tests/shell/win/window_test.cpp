// The Win32 window backend: the real window (size, DPI, centring, icon, loop, dispatch), and
// the webview part on the test implementation of the SDK's interfaces.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <thread>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/runtime.hpp"
#include "shell/win/fake_webview2.hpp"
#include "shell/win/theme.hpp"
#include "shell/win/window_geometry.hpp"
#include "support/log_capture.hpp"

namespace brindle::test::webview2 {

namespace {

// Function-local static, so the map exists on first use. It maps each timer id handed out by
// SetTimer to the callback waiting on it, and later and run_later share it.
std::map<UINT_PTR, std::function<void()>>& pending() {
    static std::map<UINT_PTR, std::function<void()>> p;
    return p;
}

// Kills the timer before anything else so a zero-interval timer fires once. The node is extracted
// before the call, so the callback is out of the map while it runs and may itself call later. An
// id with no entry gives an empty node and does nothing.
void CALLBACK run_later(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto node = pending().extract(id);
    if (node) node.mapped()();
}

} // namespace

// Queues f for a later turn of this thread's message loop. A timer set with no window posts its
// WM_TIMER to the thread that set it, and DispatchMessageW on that thread calls run_later. So f
// never runs inside the caller, even with a zero elapse.
void later(std::function<void()> f) { pending()[SetTimer(nullptr, 0, 0, &run_later)] = std::move(f); }

namespace {

using namespace std::chrono_literals;
using shell::win::outer_size;

// Passed to serve_asset for every response. ServesTheEmbeddedFiles then looks for this exact text
// in each response's headers, 404s included.
constexpr std::string_view csp = "default-src 'self' brindle://localhost";
const shell::EmbeddedFile files[] = {{"/index.html", "<!doctype html><p>setup</p>"}, {"/app.js", "run()"}};

// The label is what has_window and show_window look up. The title is what window() searches by.
// Width and height are logical client pixels, and the minimum is checked later as an outer size at
// the window's DPI.
shell::WindowConfig main_window() {
    shell::WindowConfig c;
    c.label = "main";
    c.title = "Brindle Agent Setup";
    c.width = 880;
    c.height = 620;
    c.min_width = 720;
    c.min_height = 520;
    return c;
}

// Handles this thread's messages until pred holds or the time is up.
template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 5s) {
    // The deadline is fixed once. The predicate is checked before each round, so a predicate
    // already true returns true without pumping, and false comes back only when time runs out with
    // it still false. Sleep keeps the loop from spinning between rounds.
    auto end = std::chrono::steady_clock::now() + limit;
    MSG msg;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
    return true;
}

// Handles this thread's messages for a while: whatever was going to happen has happened.
void pump_for(std::chrono::milliseconds span) {
    // The predicate never holds, so this always pumps for the full span and the false result is
    // dropped.
    pump_until([] { return false; }, span);
}

// Width and height from the edges, e.g. {40, 30, 1240, 930} gives 1200x900.
SIZE size_of(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

// The SDK colour struct has no equality of its own. This compares all four channels so the
// background cases can use EXPECT_TRUE.
bool operator==(const COREWEBVIEW2_COLOR& a, const COREWEBVIEW2_COLOR& b) {
    return a.A == b.A && a.R == b.R && a.G == b.G && a.B == b.B;
}

// The page's window colour in each theme, opaque.
constexpr COREWEBVIEW2_COLOR light_window{255, 248, 249, 254};
// The first field is alpha, so 255 makes both colours opaque. The other three are the red, green
// and blue the webview background is expected to be set to.
constexpr COREWEBVIEW2_COLOR dark_window{255, 13, 38, 103};

// Each test gets a fresh FakeRuntime whose rec records every call the backend makes. The backend
// is created in open, not in SetUp, so a test can set the runtime's results first.
class WebView2Backend : public ::testing::Test {
protected:
    // The backend's COM objects are created on this apartment-threaded test thread, which is also
    // the thread that runs the message loop.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override {
        // The backend goes first so its COM objects are released while COM is still initialised on
        // this thread.
        backend.reset();
        CoUninitialize();
    }

    // Builds a new backend on every call, replacing any earlier one. The one-second start_timeout
    // is the figure the start-failure test expects in its message. The result is create_window's,
    // so a failed start shows up here.
    Result<void> open(std::string url = "brindle://localhost/index.html", shell::WindowConfig config = main_window()) {
        shell::win::WebView2Settings settings;
        settings.create_environment = runtime.factory();
        settings.start_timeout = 1s;
        backend = shell::win::make_webview2_backend(std::move(settings));
        shell::BackendHooks hooks;
        // Serves from the embedded table, with "index.html" as the page for a bare directory path.
        hooks.serve = [](std::string_view path) { return shell::serve_asset(files, path, "index.html", std::string(csp)); };
        // Also records messages that arrive while the fake runtime is still inside its event. That
        // is how the tests prove handling waits for a later turn of the loop.
        hooks.on_message = [this](std::string m) {
            if (runtime.rec.in_event) handled_inside_event.push_back(m);
            messages.push_back(std::move(m));
        };
        hooks.on_theme_changed = [this](shell::Theme t) { themes.push_back(t); };
        // Formats with the alternate spec. The failure tests search that text for both the context
        // and its cause.
        hooks.on_window_lost = [this](Error e) { lost.push_back(fmt::format("{:#}", e)); };
        // The third argument is the script the runtime is expected to record as rec.init_script.
        return backend->create_window(config, url, "window.__bridge = 1;", std::move(hooks));
    }

    // Looks the window up by class and title on each call. It returns null when no such window
    // exists.
    HWND window() const { return FindWindowW(shell::win::window_class_name, L"Brindle Agent Setup"); }
    // Read back so outer_size is computed with the style the window really has.
    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtrW(window(), GWL_STYLE)); }
    // Sends WM_GETMINMAXINFO straight to the window with a zeroed struct and reads back the
    // minimum the backend wrote into it.
    SIZE min_track_size() const {
        MINMAXINFO info{};
        SendMessageW(window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        return {info.ptMinTrackSize.x, info.ptMinTrackSize.y};
    }

    // Calls the resource handler the backend registered, as the runtime would. adopt takes the
    // reference that new created. When the handler set no response, a default Response comes back
    // and its status fails the comparison.
    Response request(const std::wstring& uri) {
        auto args = Com<ICoreWebView2WebResourceRequestedEventArgs>::adopt(new FakeResourceArgs(uri));
        EXPECT_TRUE(SUCCEEDED(runtime.rec.on_resource->Invoke(nullptr, args.get())));
        auto* response = static_cast<FakeResourceArgs*>(args.get())->response.get();
        return response ? static_cast<FakeResponse*>(response)->r : Response{};
    }

    // Shared with the backend through factory(). Tests change its results between opens to steer
    // what the backend meets.
    FakeRuntime runtime;
    std::unique_ptr<shell::Backend> backend;
    std::vector<std::string> messages;
    // Filled only by messages handled while rec.in_event is set.
    std::vector<std::string> handled_inside_event;
    std::vector<shell::Theme> themes;
    // Each entry is an error passed to on_window_lost, formatted as text.
    std::vector<std::string> lost;
};

// The window is created hidden, and a label other than "main" is unknown to both has_window and
// show_window.
TEST_F(WebView2Backend, WindowIsCreatedHiddenSizedCentredWithIconsAndShownOnRequest) {
    ASSERT_TRUE(open()) << "window";
    HWND h = window();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_TRUE(backend->has_window("main"));
    EXPECT_FALSE(backend->has_window("other"));

    // The client area is the logical size scaled to this DPI. For example, 880 at 144 DPI is 1320.
    UINT dpi = GetDpiForWindow(h);
    RECT client, outer;
    GetClientRect(h, &client);
    GetWindowRect(h, &outer);
    EXPECT_EQ(client.right, shell::win::scale_to_dpi(880, dpi));
    EXPECT_EQ(client.bottom, shell::win::scale_to_dpi(620, dpi));
    // The minimum is an outer size: 720x520 logical plus the frame for this style and DPI.
    SIZE min = min_track_size();
    SIZE expected_min = outer_size(720, 520, style(), dpi);
    EXPECT_EQ(min.cx, expected_min.cx);
    EXPECT_EQ(min.cy, expected_min.cy);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    // Within one pixel, because an odd spare width or height cannot be split evenly. A spare of
    // 101 gives 50 on one side and 51 on the other.
    EXPECT_NEAR(outer.left - work.left, work.right - outer.right, 1);
    EXPECT_NEAR(outer.top - work.top, work.bottom - outer.bottom, 1);

    // The program's icon, big and small.
    auto icon_width = [&](WPARAM which) {
        // Asks the window for its big or small icon. GetIconInfo hands back bitmaps the caller
        // owns, hence the DeleteObject calls. A monochrome icon has no colour bitmap, so the mask
        // gives the width. No icon gives 0, which fails the comparison below.
        auto icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, which, 0));
        ICONINFO info{};
        if (!icon || !GetIconInfo(icon, &info)) return 0L;
        BITMAP bm{};
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        return bm.bmWidth;
    };
    // Both icons are expected at the system icon sizes for the window's DPI, not at 96.
    EXPECT_EQ(icon_width(ICON_BIG), GetSystemMetricsForDpi(SM_CXICON, dpi));
    EXPECT_EQ(icon_width(ICON_SMALL), GetSystemMetricsForDpi(SM_CXSMICON, dpi));

    // The first call succeeds and makes the window visible. The second names no window and fails.
    ASSERT_TRUE(backend->show_window("main"));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_FALSE(backend->show_window("other"));
}

TEST_F(WebView2Backend, ScaledDpiResizesToTheSuggestedRectangleAndScalesTheMinimum) {
    ASSERT_TRUE(open());
    HWND h = window();
    // What Windows suggests when the window moves to a 150 % monitor (within this test desktop).
    RECT suggested{40, 30, 40 + 1200, 30 + 900};
    // The wParam carries the new DPI in both halves, and the lParam points to the rectangle the
    // window should take.
    SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT now;
    GetWindowRect(h, &now);
    // The backend takes the suggested rectangle exactly, position and size.
    EXPECT_EQ(now.left, 40);
    EXPECT_EQ(now.top, 30);
    EXPECT_EQ(size_of(now).cx, 1200);
    EXPECT_EQ(size_of(now).cy, 900);
    SIZE min = min_track_size();
    // After the change, the minimum is recomputed at 144 DPI, not kept from 96.
    SIZE expected = outer_size(720, 520, style(), 144);
    EXPECT_EQ(min.cx, expected.cx);
    EXPECT_EQ(min.cy, expected.cy);
    // 720 logical pixels is 1080 at 144 DPI against 720 at 96, so the scaled minimum is at least
    // 360 wider. This shows the minimum really moved.
    EXPECT_GT(expected.cx, outer_size(720, 520, style(), 96).cx + 300);

    // The webview covers the client area after every resize.
    RECT client;
    GetClientRect(h, &client);
    // The fake controller's bounds match the new client rectangle, so the webview was resized
    // along with the window.
    EXPECT_EQ(runtime.rec.bounds.right, client.right);
    EXPECT_EQ(runtime.rec.bounds.bottom, client.bottom);
}

TEST(WindowGeometry, ScalesLogicalPixelsAndCentresInTheWorkArea) {
    // Scaling is value × dpi / 96: 880 × 144 / 96 = 1320 and 620 × 120 / 96 = 775.
    EXPECT_EQ(shell::win::scale_to_dpi(880, 96), 880);
    EXPECT_EQ(shell::win::scale_to_dpi(880, 144), 1320);
    EXPECT_EQ(shell::win::scale_to_dpi(620, 120), 775);
    // Worked cases. (1920 − 900) / 2 = 510 and (1040 − 660) / 2 = 190. On the second monitor, 1920
    // + 510 = 2430 and 40 + 190 = 230. A window larger than the work area is pinned to its
    // top-left corner.
    struct Case {
        SIZE outer;
        RECT work;
        POINT expected;
    } cases[] = {
        {{900, 660}, {0, 0, 1920, 1040}, {510, 190}},
        {{900, 660}, {1920, 40, 3840, 1080}, {2430, 230}}, // second monitor, taskbar on top
        {{2000, 1200}, {0, 0, 1280, 1024}, {0, 0}},        // larger than the work area
    };
    for (const auto& c : cases) {
        POINT p = shell::win::centred_origin(c.outer, c.work);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

// The close is queued before run starts, so run's loop picks it up and ends with 0.
TEST_F(WebView2Backend, ClosingTheWindowEndsTheLoopWithZero) {
    ASSERT_TRUE(open());
    PostMessageW(window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(backend->run(), 0);
}

// The other thread is joined before run starts, so dispatch must return without waiting for the UI
// thread. run then executes the queued function on this thread.
TEST_F(WebView2Backend, DispatchFromAnotherThreadRunsOnTheUiThreadAndQuitEndsWithItsCode) {
    ASSERT_TRUE(open());
    DWORD ran_on = 0;
    std::thread other([&] {
        backend->dispatch([&] {
            ran_on = GetCurrentThreadId();
            backend->quit(7);
            backend->quit(9); // the first code stands
        });
    });
    other.join();
    EXPECT_EQ(backend->run(), 7);
    EXPECT_EQ(ran_on, GetCurrentThreadId());
}

// No window is created. A quit queued from another thread before run still makes run return at
// once with its code.
TEST_F(WebView2Backend, QuitBeforeTheWindowExistsEndsRunAtOnce) {
    shell::win::WebView2Settings settings;
    settings.create_environment = runtime.factory();
    backend = shell::win::make_webview2_backend(std::move(settings));
    std::thread([&] { backend->quit(3); }).join();
    EXPECT_EQ(backend->run(), 3);
}

// Every registration comes from the first open, so rec holds one complete setup.
TEST_F(WebView2Backend, SetsUpTheWebviewBeforeTheFirstNavigation) {
    ASSERT_TRUE(open());
    const auto& rec = runtime.rec;
    EXPECT_EQ(rec.scheme, L"brindle");
    EXPECT_TRUE(rec.scheme_secure);
    EXPECT_EQ(rec.scheme_origins, std::vector<std::wstring>{L"brindle://localhost"});
    EXPECT_EQ(rec.init_script, "window.__bridge = 1;");
    // Filter and handlers in place and the bridge script added, then the page; exactly once.
    std::vector<std::string> expected{"filter brindle://localhost/* " + std::to_string(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                                      "handler resources",
                                      "handler navigation",
                                      "handler new window",
                                      "handler messages",
                                      "handler navigation completed",
                                      "handler process failed",
                                      "visible",
                                      "script added",
                                      "navigate brindle://localhost/index.html",
                                      "navigation completed"};
    // The exact order matters. The filter and every handler come before the controller is made
    // visible, and the bridge script is added before the single navigation, so the first page
    // never runs without them.
    EXPECT_EQ(rec.calls, expected);
    // Developer tools, context menus, the status bar, zoom and host objects are off. Web messages
    // and scripts are on.
    std::map<std::string, BOOL> settings{{"AreDevToolsEnabled", FALSE},    {"AreDefaultContextMenusEnabled", FALSE},
                                         {"IsStatusBarEnabled", FALSE},    {"IsZoomControlEnabled", FALSE},
                                         {"AreHostObjectsAllowed", FALSE}, {"IsWebMessageEnabled", TRUE},
                                         {"IsScriptEnabled", TRUE}};
    EXPECT_EQ(rec.settings, settings);
    // The page-side function the bridge uses to send a message back.
    EXPECT_EQ(backend->post_function(), "(m) => window.chrome.webview.postMessage(m)");
}

// When the start page is the development server, developer tools are enabled and that server's own
// origin may be navigated.
TEST_F(WebView2Backend, DevelopmentServerGetsDevToolsAndItsOwnOrigin) {
    ASSERT_TRUE(open("http://127.0.0.1:5175/"));
    EXPECT_EQ(runtime.rec.settings["AreDevToolsEnabled"], TRUE);
    // Exactly one navigation, to the given start page.
    EXPECT_EQ(runtime.rec.count("navigate http://127.0.0.1:5175/"), 1);
    auto args = Com<ICoreWebView2NavigationStartingEventArgs>::adopt(new FakeNavigationArgs(L"http://127.0.0.1:5175/src/main.tsx"));
    runtime.rec.on_navigation->Invoke(nullptr, args.get());
    EXPECT_FALSE(static_cast<FakeNavigationArgs*>(args.get())->cancelled);
}

// Every response, found or not, carries the policy and nosniff headers.
TEST_F(WebView2Backend, ServesTheEmbeddedFilesWithTheirHeadersAndNothingElse) {
    ASSERT_TRUE(open());
    struct Case {
        std::wstring uri;
        int status;
        std::string type;
        std::string body;
    } cases[] = {
        {L"brindle://localhost/index.html", 200, "text/html; charset=utf-8", "<!doctype html><p>setup</p>"},
        {L"brindle://localhost/", 200, "text/html; charset=utf-8", "<!doctype html><p>setup</p>"},
        {L"brindle://localhost/app.js?v=2", 200, "text/javascript; charset=utf-8", "run()"},
        {L"brindle://localhost/missing.js", 404, "", ""},
        {L"brindle://localhost.evil.example/app.js", 404, "", ""},
        {L"brindle://other/app.js", 404, "", ""},
    };
    // The host must be exactly localhost. Neither a longer host that starts with it nor another
    // host is served. A query string is ignored when finding the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.uri));
        Response r = request(c.uri);
        EXPECT_EQ(r.status, c.status);
        // The reason phrase follows the status, with no other status expected.
        EXPECT_EQ(r.reason, c.status == 200 ? "OK" : "Not Found");
        if (!c.type.empty()) {
            EXPECT_NE(r.headers.find("Content-Type: " + c.type), std::string::npos) << r.headers;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body);
        }
        EXPECT_NE(r.headers.find("Content-Security-Policy: " + std::string(csp)), std::string::npos) << r.headers;
        EXPECT_NE(r.headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << r.headers;
        // One header a line, no trailing separator.
        EXPECT_FALSE(r.headers.ends_with("\r\n"));
    }
}

// Navigation is allowed only within the app's origin and to about:blank. A new-window request is
// marked handled for every URI, so no second window opens.
TEST_F(WebView2Backend, RefusesNavigationOutsideTheOriginAndEveryNewWindow) {
    ASSERT_TRUE(open());
    struct Case {
        std::wstring uri;
        bool allowed;
    } cases[] = {
        {L"brindle://localhost/index.html", true},
        {L"about:blank", true},
        {L"https://example.com/", false},
        {L"brindle://localhost.evil.example/", false},
        {L"brindle://localhostx", false},
        {L"file:///C:/Windows/win.ini", false},
        {L"http://127.0.0.1:5175/", false}, // the development server only when it is the start page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.uri));
        auto nav = Com<ICoreWebView2NavigationStartingEventArgs>::adopt(new FakeNavigationArgs(c.uri));
        runtime.rec.on_navigation->Invoke(nullptr, nav.get());
        // Allowed navigations are left alone and every other one is cancelled.
        EXPECT_EQ(static_cast<FakeNavigationArgs*>(nav.get())->cancelled, !c.allowed);
        auto popup = Com<ICoreWebView2NewWindowRequestedEventArgs>::adopt(new FakeNewWindowArgs(c.uri));
        runtime.rec.on_new_window->Invoke(nullptr, popup.get());
        EXPECT_TRUE(static_cast<FakeNewWindowArgs*>(popup.get())->handled);
    }
}

// A message is taken only when its source is exactly the app's origin and it was posted as a
// string. Case 4 has the right origin but is not a string.
TEST_F(WebView2Backend, TakesOnlyStringMessagesFromTheAppsOrigin) {
    ASSERT_TRUE(open());
    struct Case {
        std::wstring source, text;
        bool is_string;
    } cases[] = {
        {L"brindle://localhost/index.html", L"{\"id\":1,\"cmd\":\"get_mode\"}", true},
        {L"https://evil.example/", L"{\"id\":2}", true},
        {L"brindle://localhost.evil.example/", L"{\"id\":3}", true},
        {L"brindle://localhost/index.html", L"{\"id\":4}", false},
        {L"brindle://localhost/index.html", L"caf\u00e9 \u2713", true},
    };
    for (const auto& c : cases) {
        auto args = Com<ICoreWebView2WebMessageReceivedEventArgs>::adopt(new FakeMessageArgs(c.source, c.text, c.is_string));
        // Raised as the fake runtime raises its events, so the backend sees the same calls as from
        // a real runtime.
        runtime.rec.raise(runtime.rec.on_message, static_cast<ICoreWebView2*>(nullptr), args.get());
    }
    // The messages are handled in a later turn of the loop, so nothing shows up until it is
    // pumped.
    pump_for(200ms);
    // UTF-16 text is converted to UTF-8. For example, é (U+00E9) becomes the two bytes C3 A9, and
    // ✓ (U+2713) becomes E2 9C 93.
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"id\":1,\"cmd\":\"get_mode\"}", "caf\xc3\xa9 \xe2\x9c\x93"}));
}

// Fifty events emitted from another thread reach the page as a single script, in emission order.
TEST_F(WebView2Backend, EventsReachThePageInOrderInOneScript) {
    ASSERT_TRUE(open());
    shell::Runtime rt;
    shell::Bridge bridge(*backend, rt.executor(), {}, {});
    std::thread emitter([&] {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(bridge.emit("bootstrap", fmt::format("{{\"n\":{}}}", i)));
    });
    emitter.join();
    // Waits for the first script to land, then requires it to be the only one.
    ASSERT_TRUE(pump_until([&] { return !runtime.rec.scripts.empty(); }));
    ASSERT_EQ(runtime.rec.scripts.size(), 1u);
    const std::string& script = runtime.rec.scripts[0];
    std::size_t at = 0;
    for (int i = 0; i < 50; ++i) {
        // Each search starts where the previous payload was found, so the payloads must appear in
        // order. The closing brace keeps {"n":1} from matching inside {"n":10}.
        auto next = script.find(fmt::format("{{\"n\":{}}}", i), at);
        ASSERT_NE(next, std::string::npos) << "event " << i;
        at = next;
    }
    // The bridge is closed before the fixture destroys the backend it holds a reference to.
    bridge.close();
}

// Sets the per-user apps theme value for one test, with 1 meaning light and 0 meaning dark. The
// destructor deletes the value.
class AppsTheme {
public:
    explicit AppsTheme(DWORD light) { set(light); }
    ~AppsTheme() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme"); }
    void set(DWORD light) {
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
    }

private:
    // The registry key, under HKEY_CURRENT_USER, that holds AppsUseLightTheme.
    static constexpr const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
};

// The theme is read when the window opens. Afterwards it is re-read only on the ImmersiveColorSet
// setting change, and an event is raised only when the theme actually differs.
TEST_F(WebView2Backend, ForwardsAnAppsThemeChange) {
    AppsTheme setting(1);
    ASSERT_TRUE(open());
    EXPECT_EQ(backend->theme(), shell::Theme::Light);
    auto notify = [&](const wchar_t* what) {
        SendMessageW(window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(what));
    };
    setting.set(0);
    // The registry already says dark, but a change notice for another setting is not acted on.
    notify(L"Environment"); // another setting: not looked at
    EXPECT_TRUE(themes.empty());
    notify(L"ImmersiveColorSet");
    notify(L"ImmersiveColorSet"); // no change, no event
    EXPECT_EQ(themes, std::vector<shell::Theme>{shell::Theme::Dark});
    EXPECT_EQ(backend->theme(), shell::Theme::Dark);
    setting.set(1);
    notify(L"ImmersiveColorSet");
    EXPECT_EQ(themes, (std::vector<shell::Theme>{shell::Theme::Dark, shell::Theme::Light}));
}

// Each case is a different way the start can fail. The error is returned by create_window rather
// than surfacing later.
TEST_F(WebView2Backend, StartFailuresAreTheResultOfCreatingTheWindow) {
    struct Case {
        HRESULT environment, controller;
        bool never;
        std::string message;
    } cases[] = {
        {E_ACCESSDENIED, S_OK, false, "creating the WebView2 environment"},
        {S_OK, E_FAIL, false, "creating the WebView2 controller"},
        {S_OK, S_OK, true, "WebView2 did not start within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // All three runtime fields are set in each case, so nothing carries over from the previous
        // one.
        runtime.environment_result = c.environment;
        runtime.controller_result = c.controller;
        runtime.never_complete = c.never;
        auto r = open();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        // Destroyed before the next open, which builds a new backend.
        backend.reset();
    }
}


// The runtime's handler only takes the message; the command runs in a later turn of the loop,
// so that a command that opens a dialog or a shell window never runs a loop inside the handler.
TEST_F(WebView2Backend, MessagesAreHandledAfterTheRuntimesHandlerHasReturned) {
    // Each raise returns S_OK while messages is still empty. Only pumping the loop delivers them.
    ASSERT_TRUE(open());
    for (int id = 1; id <= 3; ++id) {
        auto text = L"{\"id\":" + std::to_wstring(id) + L"}";
        auto args = Com<ICoreWebView2WebMessageReceivedEventArgs>::adopt(
            new FakeMessageArgs(L"brindle://localhost/index.html", text, true));
        EXPECT_EQ(runtime.rec.raise(runtime.rec.on_message, static_cast<ICoreWebView2*>(nullptr), args.get()), S_OK);
        EXPECT_TRUE(messages.empty()) << "message " << id << " handled inside the runtime's handler";
    }
    ASSERT_TRUE(pump_until([&] { return messages.size() >= 3; }));
    // Pumps a while longer so a duplicate or late delivery would show up in the comparison.
    pump_for(100ms);
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}", "{\"id\":3}"}));
    // No message was handled while the runtime's event was in progress.
    EXPECT_TRUE(handled_inside_event.empty());
}

// Keyboard focus goes into the page, not to the frame around it, whenever the window gets it.
TEST_F(WebView2Backend, KeyboardFocusMovesIntoThePage) {
    // The cases run one after another on the same window. The call record is cleared before each,
    // so every count belongs to that case alone.
    ASSERT_TRUE(open());
    HWND h = window();
    struct Case {
        const char* what;
        std::function<void()> act;
        int moves;
    } cases[] = {
        {"shown", [&] { ASSERT_TRUE(backend->show_window("main")); }, 1},
        {"focus to the window", [&] { SendMessageW(h, WM_SETFOCUS, 0, 0); }, 1},
        {"activated after a restore",
         [&] {
             // An activation while minimised moves nothing. The move comes from the activation
             // after the restore, which keeps that case's count at 1.
             SendMessageW(h, WM_SIZE, SIZE_MINIMIZED, 0);
             SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0); // still minimised: not yet
             SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(880, 620));
             SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
         },
         1},
        {"activated by a click", [&] { SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0), 0); }, 1},
        {"deactivated", [&] { SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.rec.calls.clear();
        c.act();
        pump_for(50ms);
        EXPECT_EQ(runtime.rec.count("focus"), c.moves);
        // Focus is always moved programmatically, never by keyboard navigation.
        EXPECT_EQ(runtime.rec.count("focus by key"), 0);
        // Focus stays on the controller's window even after deactivation.
        EXPECT_EQ(GetFocus(), runtime.controller->window()); // and stays there on deactivation
    }
}

// A minimised window's page is not rendered: the controller is hidden while it is minimised.
TEST_F(WebView2Backend, ThePageIsHiddenWhileTheWindowIsMinimised) {
    // Only a change into or out of the minimised state changes the controller's visibility. A
    // restore after a restore records nothing, and maximising from minimised shows the page.
    ASSERT_TRUE(open());
    ASSERT_TRUE(backend->show_window("main"));
    HWND h = window();
    struct Case {
        WPARAM size;
        std::vector<std::string> calls;
    } cases[] = {
        {SIZE_MINIMIZED, {"hidden"}},
        {SIZE_RESTORED, {"visible"}},
        {SIZE_RESTORED, {}},
        {SIZE_MINIMIZED, {"hidden"}},
        {SIZE_MAXIMIZED, {"visible"}},
        {SIZE_RESTORED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        runtime.rec.calls.clear();
        // A minimised window reports a zero size. The other states give the window's client size.
        SendMessageW(h, WM_SIZE, c.size, c.size == SIZE_MINIMIZED ? 0 : MAKELPARAM(880, 620));
        std::vector<std::string> visibility;
        for (const auto& call : runtime.rec.calls)
            if (call == "visible" || call == "hidden") visibility.push_back(call);
        EXPECT_EQ(visibility, c.calls);
    }
}

// The first page must load: a page that fails is a start-up failure with its cause.
TEST_F(WebView2Backend, AFirstPageThatFailsIsAStartFailureWithItsCause) {
    // The failure is set on the runtime before open, so the first navigation completes
    // unsuccessfully.
    struct Case {
        COREWEBVIEW2_WEB_ERROR_STATUS status;
        int http;
        std::string cause;
    } cases[] = {
        {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, "cannot connect"},
        {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, "HTTP status 404"},
        {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, "the load was cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        runtime.rec.navigation_success = FALSE;
        runtime.rec.navigation_error = c.status;
        runtime.rec.http_status = c.http;
        auto r = open();
        ASSERT_FALSE(r);
        auto text = fmt::format("{:#}", r.error());
        // The formatted error starts with the context and then includes the cause. With an unknown
        // status, the HTTP code, here 404, becomes the cause.
        EXPECT_TRUE(text.starts_with("loading the page")) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        backend.reset();
    }
}

// No white flash: the webview's own background is the page's window colour of the theme, and
// the window does not paint over the area the webview covers.
TEST_F(WebView2Backend, TheBackgroundFollowsTheThemeAndTheWindowDoesNotPaintOverThePage) {
    // Each case starts in one theme and then switches. The webview background must follow both
    // times.
    struct Case {
        DWORD light;
        COREWEBVIEW2_COLOR first, after_change;
    } cases[] = {
        {0, dark_window, light_window},
        {1, light_window, dark_window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.light);
        AppsTheme setting(c.light);
        ASSERT_TRUE(open());
        ASSERT_FALSE(runtime.rec.backgrounds.empty());
        EXPECT_TRUE(runtime.rec.backgrounds.back() == c.first);
        // Flips 0 to 1 or 1 to 0.
        setting.set(!c.light);
        SendMessageW(window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        EXPECT_TRUE(runtime.rec.backgrounds.back() == c.after_change);

        // Erasing the background leaves what is drawn there alone.
        HDC screen = GetDC(window());
        // A memory DC with a bitmap filled with a marker colour. If the window painted during
        // WM_ERASEBKGND, the pixel would change.
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 64, 64);
        auto old = SelectObject(dc, bitmap);
        RECT all{0, 0, 64, 64};
        HBRUSH marker = CreateSolidBrush(RGB(1, 200, 3));
        FillRect(dc, &all, marker);
        SendMessageW(window(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        EXPECT_EQ(GetPixel(dc, 10, 10), RGB(1, 200, 3));
        // The original bitmap goes back into the DC before the marker bitmap, brush and DC are
        // deleted.
        SelectObject(dc, old);
        DeleteObject(marker);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(window(), screen);
        // Resetting the backend and the record gives the next case a fresh window and an empty
        // list of backgrounds.
        backend.reset();
        runtime.rec = Record{};
    }
}

// What each kind of process failure leads to. The page reloaded or the webview made anew picks
// the run up again by asking for its status.
TEST_F(WebView2Backend, ProcessFailuresAreRecoveredByKind) {
    struct Case {
        const char* what;
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        HRESULT second_environment;
        int reloads, environments;
        bool lost, log;
    } cases[] = {
        {"renderer exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, S_OK, 1, 1, false, true},
        {"renderer unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, S_OK, 0, 1, false, true},
        {"gpu process exited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, S_OK, 0, 1, false, true},
        {"browser exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, S_OK, 0, 2, false, true},
        {"browser exited, no new one", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, E_ACCESSDENIED, 0, 1,
         true, true},
    };
    // Each case gets a new log capture and a reset runtime. Counts and environments then cover
    // that case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        runtime = {};
        ASSERT_TRUE(open());
        ASSERT_TRUE(backend->show_window("main"));
        // Set after open, so only a second environment sees this result.
        runtime.environment_result = c.second_environment;
        runtime.rec.calls.clear();
        // Nothing is given up inside the runtime's handler. Any loss is reported later from the
        // message loop.
        runtime.fail(c.kind);
        EXPECT_TRUE(lost.empty()) << "the webview given up inside the runtime's handler";
        // Renderer exit reloads the page once. An unresponsive renderer or a GPU exit neither
        // reloads nor re-creates. Browser exit creates a second environment. When that creation
        // fails, the environment count stays at 1 and the window is reported lost once.
        pump_for(300ms);
        EXPECT_EQ(runtime.rec.count("reload"), c.reloads);
        EXPECT_EQ(runtime.rec.environments, c.environments);
        ASSERT_EQ(lost.size(), c.lost ? 1u : 0u);
        // The calls were cleared before the failure, so these counts come from the new webview
        // alone.
        if (c.environments == 2) {
            // The new webview is set up as the first one was, page loaded, shown and focused.
            EXPECT_EQ(runtime.rec.count("navigate brindle://localhost/index.html"), 1);
            EXPECT_EQ(runtime.rec.count("navigation completed"), 1);
            EXPECT_EQ(runtime.rec.count("visible"), 1);
            // A script sent after recovery reaches the new webview.
            backend->eval("after()");
            ASSERT_FALSE(runtime.rec.scripts.empty());
            EXPECT_EQ(runtime.rec.scripts.back(), "after()");
        }
        if (c.lost) {
            EXPECT_NE(lost[0].find("browser process"), std::string::npos) << lost[0];
            // After the loss, eval has no webview to send to and must return quietly.
            backend->eval("after()"); // nowhere to go; no crash
        }
        if (c.log) {
            EXPECT_TRUE(log.contains("WebView2")) << log.text();
        }
        // Reset before the next case so each one starts with a new backend and an empty loss list.
        backend.reset();
        lost.clear();
    }
}

// A script the runtime refuses is logged, not dropped in silence.
TEST_F(WebView2Backend, ScriptsThePageCannotRunAreLogged) {
    LogCapture log;
    // The first environment succeeds so the window opens.
    runtime.environment_result = S_OK;
    ASSERT_TRUE(open());
    // Any attempt to create a new browser now fails, so the closed controller stays the only one.
    runtime.environment_result = E_ACCESSDENIED; // no new browser: the closed webview stays
    runtime.controller->Close();
    // eval reaches a closed controller, and the refusal must show up in the log.
    backend->eval("lost()");
    EXPECT_TRUE(log.contains("the page did not take a script")) << log.text();
}

} // namespace

} // namespace brindle::test::webview2
