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

namespace brindle::test::webview2 {

namespace {

std::map<UINT_PTR, std::function<void()>>& pending() {
    static std::map<UINT_PTR, std::function<void()>> p;
    return p;
}

void CALLBACK run_later(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto node = pending().extract(id);
    if (node) node.mapped()();
}

} // namespace

void later(std::function<void()> f) { pending()[SetTimer(nullptr, 0, 0, &run_later)] = std::move(f); }

namespace {

using namespace std::chrono_literals;
using shell::win::outer_size;

constexpr std::string_view csp = "default-src 'self' brindle://localhost";
const shell::EmbeddedFile files[] = {{"/index.html", "<!doctype html><p>setup</p>"}, {"/app.js", "run()"}};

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

SIZE size_of(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

class WebView2Backend : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override {
        backend.reset();
        CoUninitialize();
    }

    Result<void> open(std::string url = "brindle://localhost/index.html", shell::WindowConfig config = main_window()) {
        shell::win::WebView2Settings settings;
        settings.create_environment = runtime.factory();
        settings.start_timeout = 1s;
        backend = shell::win::make_webview2_backend(std::move(settings));
        shell::BackendHooks hooks;
        hooks.serve = [](std::string_view path) { return shell::serve_asset(files, path, "index.html", std::string(csp)); };
        hooks.on_message = [this](std::string m) { messages.push_back(std::move(m)); };
        hooks.on_theme_changed = [this](shell::Theme t) { themes.push_back(t); };
        return backend->create_window(config, url, "window.__bridge = 1;", std::move(hooks));
    }

    HWND window() const { return FindWindowW(shell::win::window_class_name, L"Brindle Agent Setup"); }
    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtrW(window(), GWL_STYLE)); }
    SIZE min_track_size() const {
        MINMAXINFO info{};
        SendMessageW(window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        return {info.ptMinTrackSize.x, info.ptMinTrackSize.y};
    }

    Response request(const std::wstring& uri) {
        auto args = Com<ICoreWebView2WebResourceRequestedEventArgs>::adopt(new FakeResourceArgs(uri));
        EXPECT_TRUE(SUCCEEDED(runtime.rec.on_resource->Invoke(nullptr, args.get())));
        auto* response = static_cast<FakeResourceArgs*>(args.get())->response.get();
        return response ? static_cast<FakeResponse*>(response)->r : Response{};
    }

    FakeRuntime runtime;
    std::unique_ptr<shell::Backend> backend;
    std::vector<std::string> messages;
    std::vector<shell::Theme> themes;
};

TEST_F(WebView2Backend, WindowIsCreatedHiddenSizedCentredWithIconsAndShownOnRequest) {
    ASSERT_TRUE(open()) << "window";
    HWND h = window();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_TRUE(backend->has_window("main"));
    EXPECT_FALSE(backend->has_window("other"));

    UINT dpi = GetDpiForWindow(h);
    RECT client, outer;
    GetClientRect(h, &client);
    GetWindowRect(h, &outer);
    EXPECT_EQ(client.right, shell::win::scale_to_dpi(880, dpi));
    EXPECT_EQ(client.bottom, shell::win::scale_to_dpi(620, dpi));
    SIZE min = min_track_size();
    SIZE expected_min = outer_size(720, 520, style(), dpi);
    EXPECT_EQ(min.cx, expected_min.cx);
    EXPECT_EQ(min.cy, expected_min.cy);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_NEAR(outer.left - work.left, work.right - outer.right, 1);
    EXPECT_NEAR(outer.top - work.top, work.bottom - outer.bottom, 1);

    // The program's icon, big and small.
    auto icon_width = [&](WPARAM which) {
        auto icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, which, 0));
        ICONINFO info{};
        if (!icon || !GetIconInfo(icon, &info)) return 0L;
        BITMAP bm{};
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        return bm.bmWidth;
    };
    EXPECT_EQ(icon_width(ICON_BIG), GetSystemMetricsForDpi(SM_CXICON, dpi));
    EXPECT_EQ(icon_width(ICON_SMALL), GetSystemMetricsForDpi(SM_CXSMICON, dpi));

    ASSERT_TRUE(backend->show_window("main"));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_FALSE(backend->show_window("other"));
}

TEST_F(WebView2Backend, ScaledDpiResizesToTheSuggestedRectangleAndScalesTheMinimum) {
    ASSERT_TRUE(open());
    HWND h = window();
    // What Windows suggests when the window moves to a 150 % monitor (within this test desktop).
    RECT suggested{40, 30, 40 + 1200, 30 + 900};
    SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT now;
    GetWindowRect(h, &now);
    EXPECT_EQ(now.left, 40);
    EXPECT_EQ(now.top, 30);
    EXPECT_EQ(size_of(now).cx, 1200);
    EXPECT_EQ(size_of(now).cy, 900);
    SIZE min = min_track_size();
    SIZE expected = outer_size(720, 520, style(), 144);
    EXPECT_EQ(min.cx, expected.cx);
    EXPECT_EQ(min.cy, expected.cy);
    EXPECT_GT(expected.cx, outer_size(720, 520, style(), 96).cx + 300);

    // The webview covers the client area after every resize.
    RECT client;
    GetClientRect(h, &client);
    EXPECT_EQ(runtime.rec.bounds.right, client.right);
    EXPECT_EQ(runtime.rec.bounds.bottom, client.bottom);
}

TEST(WindowGeometry, ScalesLogicalPixelsAndCentresInTheWorkArea) {
    EXPECT_EQ(shell::win::scale_to_dpi(880, 96), 880);
    EXPECT_EQ(shell::win::scale_to_dpi(880, 144), 1320);
    EXPECT_EQ(shell::win::scale_to_dpi(620, 120), 775);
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

TEST_F(WebView2Backend, ClosingTheWindowEndsTheLoopWithZero) {
    ASSERT_TRUE(open());
    PostMessageW(window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(backend->run(), 0);
}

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

TEST_F(WebView2Backend, QuitBeforeTheWindowExistsEndsRunAtOnce) {
    shell::win::WebView2Settings settings;
    settings.create_environment = runtime.factory();
    backend = shell::win::make_webview2_backend(std::move(settings));
    std::thread([&] { backend->quit(3); }).join();
    EXPECT_EQ(backend->run(), 3);
}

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
                                      "visible",
                                      "script added",
                                      "navigate brindle://localhost/index.html"};
    EXPECT_EQ(rec.calls, expected);
    std::map<std::string, BOOL> settings{{"AreDevToolsEnabled", FALSE},    {"AreDefaultContextMenusEnabled", FALSE},
                                         {"IsStatusBarEnabled", FALSE},    {"IsZoomControlEnabled", FALSE},
                                         {"AreHostObjectsAllowed", FALSE}, {"IsWebMessageEnabled", TRUE},
                                         {"IsScriptEnabled", TRUE}};
    EXPECT_EQ(rec.settings, settings);
    EXPECT_EQ(backend->post_function(), "(m) => window.chrome.webview.postMessage(m)");
}

TEST_F(WebView2Backend, DevelopmentServerGetsDevToolsAndItsOwnOrigin) {
    ASSERT_TRUE(open("http://127.0.0.1:5175/"));
    EXPECT_EQ(runtime.rec.settings["AreDevToolsEnabled"], TRUE);
    EXPECT_EQ(runtime.rec.calls.back(), "navigate http://127.0.0.1:5175/");
    auto args = Com<ICoreWebView2NavigationStartingEventArgs>::adopt(new FakeNavigationArgs(L"http://127.0.0.1:5175/src/main.tsx"));
    runtime.rec.on_navigation->Invoke(nullptr, args.get());
    EXPECT_FALSE(static_cast<FakeNavigationArgs*>(args.get())->cancelled);
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.uri));
        Response r = request(c.uri);
        EXPECT_EQ(r.status, c.status);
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
        EXPECT_EQ(static_cast<FakeNavigationArgs*>(nav.get())->cancelled, !c.allowed);
        auto popup = Com<ICoreWebView2NewWindowRequestedEventArgs>::adopt(new FakeNewWindowArgs(c.uri));
        runtime.rec.on_new_window->Invoke(nullptr, popup.get());
        EXPECT_TRUE(static_cast<FakeNewWindowArgs*>(popup.get())->handled);
    }
}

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
        runtime.rec.on_message->Invoke(nullptr, args.get());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"id\":1,\"cmd\":\"get_mode\"}", "caf\xc3\xa9 \xe2\x9c\x93"}));
}

TEST_F(WebView2Backend, EventsReachThePageInOrderInOneScript) {
    ASSERT_TRUE(open());
    shell::Runtime rt;
    shell::Bridge bridge(*backend, rt.executor(), {}, {});
    std::thread emitter([&] {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(bridge.emit("bootstrap", fmt::format("{{\"n\":{}}}", i)));
    });
    emitter.join();
    ASSERT_TRUE(pump_until([&] { return !runtime.rec.scripts.empty(); }));
    ASSERT_EQ(runtime.rec.scripts.size(), 1u);
    const std::string& script = runtime.rec.scripts[0];
    std::size_t at = 0;
    for (int i = 0; i < 50; ++i) {
        auto next = script.find(fmt::format("{{\"n\":{}}}", i), at);
        ASSERT_NE(next, std::string::npos) << "event " << i;
        at = next;
    }
    bridge.close();
}

class AppsTheme {
public:
    explicit AppsTheme(DWORD light) { set(light); }
    ~AppsTheme() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme"); }
    void set(DWORD light) {
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
    }

private:
    static constexpr const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
};

TEST_F(WebView2Backend, ForwardsAnAppsThemeChange) {
    AppsTheme setting(1);
    ASSERT_TRUE(open());
    EXPECT_EQ(backend->theme(), shell::Theme::Light);
    auto notify = [&](const wchar_t* what) {
        SendMessageW(window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(what));
    };
    setting.set(0);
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
        runtime.environment_result = c.environment;
        runtime.controller_result = c.controller;
        runtime.never_complete = c.never;
        auto r = open();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        backend.reset();
    }
}

} // namespace

} // namespace brindle::test::webview2
