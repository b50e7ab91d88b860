// The Win32 window and its WebView2 controller. Everything here runs on the UI thread except
// dispatch and quit, which only post to it.
#include "shell/win/webview2_backend.hpp"

#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <deque>
#include <mutex>
#include <optional>

#include "log/logger.hpp"
#include "platform/win/wide.hpp"
#include "shell/win/com.hpp"
#include "shell/win/environment_options.hpp"
#include "shell/win/loader.hpp"
#include "shell/win/theme.hpp"
#include "shell/win/window_geometry.hpp"

namespace brindle::shell::win {

namespace {

using platform::win::narrow;
using platform::win::widen;

constexpr const char* origin = "brindle://localhost";
constexpr UINT dispatch_message = WM_APP + 1;
constexpr UINT_PTR start_timer = 1;
// Browser processes that may end before the window gives up on its page.
constexpr int max_recreations = 3;

// Takes over a string the SDK allocated.
std::string take_utf8(LPWSTR s) {
    std::string out = s ? narrow(s).value_or("") : "";
    CoTaskMemFree(s);
    return out;
}

bool within_origin(std::string_view uri, std::string_view o) {
    return !o.empty() && uri.starts_with(o) && (uri.size() == o.size() || uri[o.size()] == '/');
}

// Why a page did not load, from what the runtime tells about it.
std::string load_failure(ICoreWebView2NavigationCompletedEventArgs* args) {
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    int http = 0;
    Com<ICoreWebView2NavigationCompletedEventArgs> a(args);
    if (auto a2 = a.query<ICoreWebView2NavigationCompletedEventArgs2>(IID_ICoreWebView2NavigationCompletedEventArgs2))
        a2->get_HttpStatusCode(&http);
    if (http >= 400) return fmt::format("HTTP status {}", http);
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return "cannot connect";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE: return "server unreachable";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return "host name not resolved";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return "connection lost";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return "timed out";
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: return "the load was cancelled";
    default: return fmt::format("web error status {}", static_cast<int>(status));
    }
}

const wchar_t* reason_phrase(int status) {
    switch (status) {
    case 200: return L"OK";
    case 404: return L"Not Found";
    default: return L"Error";
    }
}

class WebView2Backend final : public Backend {
public:
    explicit WebView2Backend(WebView2Settings settings)
        : settings_(std::move(settings)), ui_thread_(GetCurrentThreadId()) {
        // The thread's message queue, so that dispatch can post to it before there is a window.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    }

    ~WebView2Backend() override {
        *alive_ = false;
        if (controller_) controller_->Close();
        webview_.reset();
        controller_.reset();
        env_.reset();
        if (HWND h = hwnd_.exchange(nullptr)) DestroyWindow(h);
        for (HICON icon : {big_icon_, small_icon_})
            if (icon) DestroyIcon(icon);
    }

    std::string post_function() const override { return "(m) => window.chrome.webview.postMessage(m)"; }
    // WebView2 messages need no network origin: the page's own origin covers the channel.
    std::string ipc_origin() const override { return origin; }
    std::string app_origin() const override { return origin; }

    Result<void> create_window(const WindowConfig& config, const std::string& url, const std::string& init_script,
                               BackendHooks hooks) override {
        hooks_ = std::move(hooks);
        label_ = config.label;
        dev_origin_ = url.starts_with(origin) ? "" : origin_of(url);
        if (auto r = create_native_window(config); !r) return r;
        return start_webview(url, init_script);
    }

    bool has_window(std::string_view label) const override { return hwnd_.load() && label == label_; }

    Result<void> show_window(std::string_view label) override {
        if (!has_window(label)) return failf("no window labelled {}", label);
        const unsigned moves = focus_moves_;
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        SetForegroundWindow(hwnd_);
        if (controller_) controller_->put_IsVisible(TRUE);
        // Activation has moved the keyboard focus into the page, unless the system kept the
        // window from the foreground.
        if (focus_moves_ == moves) focus_page();
        return {};
    }

    int run() override {
        MSG msg;
        while (!quit_seen_) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) break;
            if (got < 0) {
                log::error(log::target::lib, "window message loop failed", {log::error_field("err", Error::last_os_error())});
                break;
            }
            handle_loop_message(msg);
        }
        return exit_code_.load();
    }

    void quit(int code) override {
        if (quit_requested_.exchange(true)) return;
        exit_code_.store(code);
        dispatch([this] { PostQuitMessage(exit_code_.load()); });
    }

    void dispatch(std::function<void()> f) override {
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(f));
        }
        // To the window while there is one: thread messages are lost in modal loops (moving,
        // resizing, message boxes), window messages are not.
        if (HWND h = hwnd_.load()) PostMessageW(h, dispatch_message, 0, 0);
        else PostThreadMessageW(ui_thread_, dispatch_message, 0, 0);
    }

    void eval(const std::string& script) override {
        // Between a browser that ended and its successor there is no page; the new page asks
        // for the state of the run when it starts.
        if (!webview_) return;
        auto done = make_handler<BRINDLE_COM(ICoreWebView2ExecuteScriptCompletedHandler)>(
            [this, alive = std::weak_ptr<bool>(alive_)](HRESULT hr, LPCWSTR) {
                if (auto a = alive.lock(); a && *a) script_result(hr);
                return S_OK;
            });
        if (HRESULT hr = webview_->ExecuteScript(widen(script).c_str(), done.get()); FAILED(hr)) script_result(hr);
    }

    Theme theme() const override { return theme_; }

private:
    static std::string origin_of(const std::string& url) {
        auto scheme_end = url.find("://");
        if (scheme_end == std::string::npos) return url;
        auto path = url.find('/', scheme_end + 3);
        return path == std::string::npos ? url : url.substr(0, path);
    }

    bool own_uri(std::string_view uri) const { return within_origin(uri, origin) || within_origin(uri, dev_origin_); }
    bool developer_mode() const { return !dev_origin_.empty(); }

    // --- the window ---------------------------------------------------------------------

    static void register_class() {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = &WebView2Backend::window_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
            wc.lpszClassName = window_class_name;
            wc.hIcon = load_icon(GetSystemMetrics(SM_CXICON));
            wc.hIconSm = load_icon(GetSystemMetrics(SM_CXSMICON));
            return RegisterClassExW(&wc) != 0;
        }();
        (void)registered;
    }

    // The program's icon (resource 1) at a size, owned by the caller; null when there is none.
    // (Not LR_SHARED: a shared icon comes back at the size of its first load.)
    static HICON load_icon(int size) {
        return static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    }

    Result<void> create_native_window(const WindowConfig& config) {
        register_class();
        style_ = WS_OVERLAPPEDWINDOW;
        if (!config.resizable) style_ &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
        min_width_ = config.min_width;
        min_height_ = config.min_height;
        // A centred window is created in its place, sized for the DPI of the monitor it opens on:
        // created elsewhere and moved there, it would be sized for the wrong monitor.
        auto outer = [this](int w, int h, UINT dpi) { return outer_size(w, h, style_, dpi); };
        std::optional<MonitorArea> monitor;
        std::optional<Placement> placed;
        if (config.centered) {
            POINT cursor{};
            GetCursorPos(&cursor);
            monitor = monitor_at(cursor);
            placed = centred_placement(config.width, config.height, *monitor, outer);
        }
        RECT r = placed ? placed->rect : RECT{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
        HWND h = CreateWindowExW(0, window_class_name, widen(config.title).c_str(), style_, r.left, r.top,
                                 placed ? r.right - r.left : CW_USEDEFAULT, placed ? r.bottom - r.top : CW_USEDEFAULT,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), this);
        if (!h) return fail(Error::last_os_error().context("creating the window"));
        hwnd_ = h;
        dpi_ = window_dpi(h);
        // Not centred, or the system gave it another DPI than its monitor's: sized for its own.
        if (!placed || placed->dpi != dpi_) {
            SIZE size = outer(config.width, config.height, dpi_);
            POINT at{0, 0};
            if (monitor) at = centred_origin(size, monitor->work);
            SetWindowPos(h, nullptr, at.x, at.y, size.cx, size.cy,
                         SWP_NOZORDER | SWP_NOACTIVATE | (monitor ? 0 : SWP_NOMOVE));
        }
        set_icons();
        theme_ = apps_theme();
        apply_title_bar_theme(h, theme_);
        if (config.visible) ShowWindow(h, SW_SHOWNORMAL);
        return {};
    }

    // Big and small icon at the window's DPI; the ones they replace are freed.
    void set_icons() {
        auto set = [&](HICON& held, WPARAM which, int metric) {
            HICON icon = load_icon(system_metric(metric, dpi_));
            if (!icon) return;
            SendMessageW(hwnd_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
            if (held) DestroyIcon(held);
            held = icon;
        };
        set(big_icon_, ICON_BIG, SM_CXICON);
        set(small_icon_, ICON_SMALL, SM_CXSMICON);
    }

    static LRESULT CALLBACK window_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self) {
            if (auto handled = self->handle(h, msg, wp, lp)) return *handled;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }

    std::optional<LRESULT> handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
        case WM_GETMINMAXINFO: {
            UINT dpi = dpi_ ? dpi_ : window_dpi(h);
            SIZE min = outer_size(min_width_, min_height_, style_, dpi);
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize = {min.cx, min.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wp);
            const auto* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            set_icons();
            return 0;
        }
        case WM_SIZE:
            size_changed(wp);
            return 0;
        case WM_ACTIVATE:
            // Instead of the default, which gives the focus to this frame window: into the page.
            if (LOWORD(wp) == WA_INACTIVE || HIWORD(wp) != 0 || !focus_page()) return std::nullopt;
            return 0;
        case WM_SETFOCUS:
            if (!focus_page()) return std::nullopt;
            return 0;
        case WM_ERASEBKGND:
            return erase_background(reinterpret_cast<HDC>(wp));
        case WM_MOVE:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return std::nullopt;
        case WM_CLOSE:
            quit(0);
            return 0;
        case WM_SETTINGCHANGE:
            if (lp && std::wcscmp(reinterpret_cast<const wchar_t*>(lp), L"ImmersiveColorSet") == 0) theme_setting_changed();
            return std::nullopt;
        case WM_TIMER:
            if (wp != start_timer) return std::nullopt;
            finish_creation(generation_,
                            Error(fmt::format("WebView2 did not start within {} s", settings_.start_timeout.count() / 1000)));
            return 0;
        case dispatch_message:
            drain_queue();
            return 0;
        default:
            return std::nullopt;
        }
    }

    void handle_loop_message(const MSG& msg) {
        if (msg.message == WM_QUIT) {
            quit_seen_ = true;
            return;
        }
        if (!msg.hwnd && msg.message == dispatch_message) {
            drain_queue();
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    void drain_queue() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(queue_mutex_);
            batch.swap(queue_);
        }
        for (auto& f : batch) f();
    }

    void theme_setting_changed() {
        Theme now = apps_theme();
        if (now == theme_) return;
        theme_ = now;
        apply_title_bar_theme(hwnd_, now);
        set_webview_background();
        if (hooks_.on_theme_changed) hooks_.on_theme_changed(now);
    }

    void fit_controller() {
        if (!controller_) return;
        RECT client;
        GetClientRect(hwnd_, &client);
        controller_->put_Bounds(client);
    }

    // A minimised window's page is not rendered (the controller's own window gets no message
    // about it): hidden while minimised, shown again on restore.
    void size_changed(WPARAM kind) {
        const bool minimized = kind == SIZE_MINIMIZED;
        if (minimized != minimized_) {
            minimized_ = minimized;
            if (controller_) controller_->put_IsVisible(!minimized);
        }
        if (!minimized) fit_controller();
    }

    // Moves the keyboard focus into the page; false when there is no page to take it (none, or
    // hidden in a minimised window).
    bool focus_page() {
        if (!controller_ || minimized_) return false;
        ++focus_moves_;
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return true;
    }

    // The webview covers the whole client area and paints it (in the theme's colour until the
    // page paints): erasing it first would flash. Without a webview, the theme's colour.
    LRESULT erase_background(HDC dc) {
        if (controller_) return 1;
        Rgb8 c = window_colour(theme_);
        HBRUSH brush = CreateSolidBrush(RGB(c.r, c.g, c.b));
        RECT client;
        GetClientRect(hwnd_, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        return 1;
    }

    // What the webview shows before the page paints: the page's window colour, not white.
    void set_webview_background() {
        auto c2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2);
        if (!c2) return;
        Rgb8 c = window_colour(theme_);
        c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, c.r, c.g, c.b});
    }

    void script_result(HRESULT hr) {
        // Once per run of failures: a flood of events must not become a flood of records.
        if (SUCCEEDED(hr)) {
            script_failing_ = false;
            return;
        }
        if (std::exchange(script_failing_, true)) return;
        log::warn(log::target::lib, "the page did not take a script",
                  {log::error_field("err", hresult_error(hr, "running a script in the WebView2 page"))});
    }

    // --- the webview ---------------------------------------------------------------------

    // Creates the environment and the controller and loads the page. All of it arrives through
    // completion handlers inside the message loop, which runs here until the page has loaded
    // (the window is still hidden), so that any failure is this call's result.
    Result<void> start_webview(const std::string& url, const std::string& init_script) {
        url_ = widen(url);
        init_script_ = widen(init_script);
        bool done = false;
        std::optional<Error> error;
        if (auto r = create_webview([&](std::optional<Error> e) { done = true, error = std::move(e); }); !r) return r;
        MSG msg;
        while (!done && !quit_seen_) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got < 0) {
                finish_creation(generation_, Error::last_os_error().context("waiting for WebView2"));
                break;
            }
            if (got == 0) msg.message = WM_QUIT;
            handle_loop_message(msg);
        }
        if (!done) abandon_creation();
        if (error) return fail(*error);
        return {};
    }

    // Starts one creation of environment, controller and page; `created` gets its outcome, in
    // the message loop. Handlers of an earlier creation are ignored from here on.
    Result<void> create_webview(std::function<void(std::optional<Error>)> created) {
        const unsigned gen = ++generation_;
        creating_ = true;
        created_ = std::move(created);
        auto options = make_environment_options(BRINDLE_WEBVIEW2_TARGET_VERSION, {{L"brindle", {widen(origin)}}});
        auto handler = make_handler<BRINDLE_COM(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)>(
            [this, gen](HRESULT hr, ICoreWebView2Environment* env) { return on_environment(gen, hr, env); });
        HRESULT hr = settings_.create_environment(settings_.user_data_folder.c_str(), options.get(), handler.get());
        if (FAILED(hr)) {
            abandon_creation();
            return fail(hresult_error(hr, "creating the WebView2 environment"));
        }
        SetTimer(hwnd_, start_timer, static_cast<UINT>(settings_.start_timeout.count()), nullptr);
        return {};
    }

    void finish_creation(unsigned gen, std::optional<Error> error = std::nullopt) {
        if (!creating_ || gen != generation_) return;
        auto created = std::exchange(created_, nullptr);
        abandon_creation();
        if (error) drop_webview();
        created(std::move(error));
    }

    void abandon_creation() {
        creating_ = false;
        created_ = nullptr;
        KillTimer(hwnd_, start_timer);
    }

    bool current(unsigned gen) const { return creating_ && gen == generation_; }

    HRESULT on_environment(unsigned gen, HRESULT result, ICoreWebView2Environment* env) {
        if (!current(gen)) return S_OK;
        if (FAILED(result) || !env) {
            finish_creation(gen, hresult_error(FAILED(result) ? result : E_POINTER, "creating the WebView2 environment"));
            return S_OK;
        }
        env_ = Com<ICoreWebView2Environment>(env);
        auto handler = make_handler<BRINDLE_COM(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)>(
            [this, gen](HRESULT hr, ICoreWebView2Controller* c) { return on_controller(gen, hr, c); });
        if (HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, handler.get()); FAILED(hr))
            finish_creation(gen, hresult_error(hr, "creating the WebView2 controller"));
        return S_OK;
    }

    HRESULT on_controller(unsigned gen, HRESULT result, ICoreWebView2Controller* controller) {
        if (!current(gen)) return S_OK;
        if (FAILED(result) || !controller) {
            finish_creation(gen, hresult_error(FAILED(result) ? result : E_POINTER, "creating the WebView2 controller"));
            return S_OK;
        }
        controller_ = Com<ICoreWebView2Controller>(controller);
        if (HRESULT hr = controller->get_CoreWebView2(webview_.put()); FAILED(hr) || !webview_) {
            finish_creation(gen, hresult_error(FAILED(hr) ? hr : E_POINTER, "getting the webview of the WebView2 controller"));
            return S_OK;
        }
        if (auto r = configure(gen); !r) {
            finish_creation(gen, std::move(r.error()).context("configuring the webview"));
            return S_OK;
        }
        set_webview_background();
        fit_controller();
        controller->put_IsVisible(!minimized_);
        // The page is loaded only once the bridge script is in, so that it runs before the
        // page's own scripts in the very first document too.
        auto added = make_handler<BRINDLE_COM(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)>(
            [this, gen](HRESULT hr, LPCWSTR) {
                if (!current(gen)) return S_OK;
                if (FAILED(hr)) return finish_creation(gen, hresult_error(hr, "adding the bridge script")), S_OK;
                if (HRESULT nav = webview_->Navigate(url_.c_str()); FAILED(nav))
                    return finish_creation(gen, hresult_error(nav, "loading the page")), S_OK;
                return S_OK;
            });
        if (HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(init_script_.c_str(), added.get()); FAILED(hr))
            finish_creation(gen, hresult_error(hr, "adding the bridge script"));
        return S_OK;
    }

    // The first load ends the creation; a later one that fails (a reload after a crashed
    // renderer) is only logged.
    HRESULT on_navigation_completed(unsigned gen, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL ok = FALSE;
        std::optional<Error> error;
        if (FAILED(args->get_IsSuccess(&ok)) || !ok) error = Error(load_failure(args)).context("loading the page");
        if (current(gen)) return finish_creation(gen, std::move(error)), S_OK;
        if (error) log::warn(log::target::lib, "the WebView2 page did not load", {log::error_field("err", *error)});
        return S_OK;
    }

    HRESULT on_process_failed(unsigned gen, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        const auto kind_field = log::Field("kind", static_cast<int>(kind));
        switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
            // The webview is closed for good; a new one needs a new environment.
            log::error(log::target::lib, "the WebView2 browser process ended", {kind_field});
            Error gone("the WebView2 browser process ended");
            if (current(gen)) return finish_creation(gen, std::move(gone)), S_OK;
            if (gen != generation_) return S_OK;
            drop_webview();
            // Out of the runtime's handler before anything else happens.
            dispatch([this] { recreate_webview(); });
            return S_OK;
        }
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            // The runtime shows its error page with a new renderer; the page itself comes back
            // with a reload and asks for the state of the run.
            log::error(log::target::lib, "the WebView2 renderer of the page ended; reloading the page", {kind_field});
            if (webview_) {
                if (HRESULT hr = webview_->Reload(); FAILED(hr))
                    log::error(log::target::lib, "the WebView2 page could not be reloaded",
                               {log::error_field("err", hresult_error(hr, "reloading the page"))});
            }
            return S_OK;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            log::warn(log::target::lib, "the WebView2 page does not respond", {kind_field});
            return S_OK;
        default:
            // Helper processes (GPU, utility, ...): the runtime starts them again itself.
            log::warn(log::target::lib, "a WebView2 process ended", {kind_field});
            return S_OK;
        }
    }

    void recreate_webview() {
        if (++recreations_ > max_recreations)
            return lose_webview(Error(fmt::format("it ended {} times", recreations_)));
        auto r = create_webview([this](std::optional<Error> e) {
            if (e) return lose_webview(std::move(*e));
            log::info(log::target::lib, "the WebView2 webview was made anew");
            if (GetActiveWindow() == hwnd_.load()) focus_page();
        });
        if (!r) lose_webview(std::move(r.error()));
    }

    void lose_webview(Error cause) {
        drop_webview();
        Error e = std::move(cause).context("the WebView2 browser process ended and could not be started again");
        log::error(log::target::lib, "the window has lost its page", {log::error_field("err", e)});
        // Never from inside one of the runtime's handlers (creation ends in them).
        if (hooks_.on_window_lost) dispatch([this, e = std::move(e)] { hooks_.on_window_lost(e); });
    }

    void drop_webview() {
        if (controller_) controller_->Close();
        webview_.reset();
        controller_.reset();
        env_.reset();
    }

    Result<void> configure(unsigned gen) {
        Com<ICoreWebView2Settings> s;
        if (HRESULT hr = webview_->get_Settings(s.put()); FAILED(hr) || !s)
            return fail(hresult_error(FAILED(hr) ? hr : E_POINTER, "reading the settings"));
        BOOL dev = developer_mode();
        for (HRESULT hr : {s->put_AreDevToolsEnabled(dev), s->put_AreDefaultContextMenusEnabled(dev),
                           s->put_IsStatusBarEnabled(FALSE), s->put_IsZoomControlEnabled(FALSE),
                           s->put_AreHostObjectsAllowed(FALSE), s->put_IsWebMessageEnabled(TRUE),
                           s->put_IsScriptEnabled(TRUE)}) {
            if (FAILED(hr)) return fail(hresult_error(hr, "changing a setting"));
        }
        // Reload, print, find and the like: browser keys that have no place in this window.
        if (auto s3 = s.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) s3->put_AreBrowserAcceleratorKeysEnabled(dev);

        std::wstring filter = widen(origin) + L"/*";
        if (HRESULT hr = webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            FAILED(hr))
            return fail(hresult_error(hr, "registering the files of the app's origin"));

        EventRegistrationToken token;
        auto resource = make_handler<BRINDLE_COM(ICoreWebView2WebResourceRequestedEventHandler)>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource(args); });
        auto navigation = make_handler<BRINDLE_COM(ICoreWebView2NavigationStartingEventHandler)>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args); });
        auto new_window = make_handler<BRINDLE_COM(ICoreWebView2NewWindowRequestedEventHandler)>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); });
        auto message = make_handler<BRINDLE_COM(ICoreWebView2WebMessageReceivedEventHandler)>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); });
        auto loaded = make_handler<BRINDLE_COM(ICoreWebView2NavigationCompletedEventHandler)>(
            [this, gen](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                return on_navigation_completed(gen, args);
            });
        auto failed = make_handler<BRINDLE_COM(ICoreWebView2ProcessFailedEventHandler)>(
            [this, gen](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return on_process_failed(gen, args); });
        for (auto [hr, what] : {std::pair{webview_->add_WebResourceRequested(resource.get(), &token), "file requests"},
                                std::pair{webview_->add_NavigationStarting(navigation.get(), &token), "navigation"},
                                std::pair{webview_->add_NewWindowRequested(new_window.get(), &token), "new windows"},
                                std::pair{webview_->add_WebMessageReceived(message.get(), &token), "page messages"},
                                std::pair{webview_->add_NavigationCompleted(loaded.get(), &token), "page loads"},
                                std::pair{webview_->add_ProcessFailed(failed.get(), &token), "process failures"}}) {
            if (FAILED(hr)) return fail(hresult_error(hr, fmt::format("handling {}", what)));
        }
        return {};
    }

    HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
        Com<ICoreWebView2WebResourceRequest> request;
        LPWSTR raw = nullptr;
        if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw))) return E_FAIL;
        std::string uri = take_utf8(raw);
        // Only the app's own host is served; anything else is unknown.
        std::string_view path = "/\x01unknown-host";
        if (within_origin(uri, origin)) {
            path = std::string_view(uri).substr(std::string_view(origin).size());
            if (path.empty()) path = "/";
        }
        AssetResponse r = hooks_.serve(path);

        std::wstring headers = L"Content-Type: " + widen(r.content_type);
        for (const auto& [name, value] : r.headers) headers += L"\r\n" + widen(name) + L": " + widen(value);
        auto stream = Com<IStream>::adopt(
            SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
        if (!stream) return E_OUTOFMEMORY;
        Com<ICoreWebView2WebResourceResponse> response;
        if (HRESULT hr = env_->CreateWebResourceResponse(stream.get(), r.status, reason_phrase(r.status),
                                                         headers.c_str(), response.put());
            FAILED(hr))
            return hr;
        return args->put_Response(response.get());
    }

    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_utf8(raw) : "";
        if (own_uri(uri) || uri == "about:blank") return S_OK;
        log::warn(log::target::lib, "navigation blocked", {log::Field::debug("uri", uri)});
        return args->put_Cancel(TRUE);
    }

    // No second window: links meant for the browser go through the shell's open command.
    static HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR raw = nullptr;
        std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_utf8(raw) : "";
        log::warn(log::target::lib, "new window blocked", {log::Field::debug("uri", uri)});
        return args->put_Handled(TRUE);
    }

    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR raw = nullptr;
        if (FAILED(args->get_Source(&raw))) return S_OK;
        if (!own_uri(take_utf8(raw))) return S_OK;
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK; // not a string
        auto message = narrow(text);
        CoTaskMemFree(text);
        // Handled in a later turn of the loop: a command may open a dialog or a shell window,
        // whose message loop must not run inside the runtime's handler.
        if (message && hooks_.on_message)
            dispatch([this, m = std::move(*message)]() mutable { hooks_.on_message(std::move(m)); });
        return S_OK;
    }

    WebView2Settings settings_;
    DWORD ui_thread_;
    BackendHooks hooks_;
    std::string label_;
    std::string dev_origin_;
    std::wstring url_;
    std::wstring init_script_;

    std::atomic<HWND> hwnd_{nullptr};
    DWORD style_ = 0;
    UINT dpi_ = 0;
    int min_width_ = 0;
    int min_height_ = 0;
    Theme theme_ = Theme::Light;
    HICON big_icon_ = nullptr;
    HICON small_icon_ = nullptr;

    Com<ICoreWebView2Environment> env_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> webview_;
    // The current webview's number (handlers of older ones are stale) and whether it is still
    // being made.
    bool creating_ = false;
    unsigned generation_ = 0;
    std::function<void(std::optional<Error>)> created_;
    int recreations_ = 0;
    bool minimized_ = false;
    unsigned focus_moves_ = 0;
    bool script_failing_ = false;
    // Read by completion handlers that may run after the backend is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    std::atomic<bool> quit_requested_{false};
    std::atomic<int> exit_code_{0};
    bool quit_seen_ = false;
};

} // namespace

std::unique_ptr<Backend> make_webview2_backend(WebView2Settings settings) {
    return std::make_unique<WebView2Backend>(std::move(settings));
}

} // namespace brindle::shell::win
