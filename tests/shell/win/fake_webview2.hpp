#pragma once
// A test implementation of the WebView2 SDK's interfaces: an environment whose controller and
// webview record what the backend asks of them, and whose events the tests raise. It behaves as
// the SDK reference documents the runtime (pages named by title below):
// - completion handlers and events run later, inside the UI thread's message loop, one at a
//   time ("Threading model for WebView2 apps": callbacks run serially on the UI thread; a nested
//   message loop inside a handler is not supported);
// - Navigate is answered by NavigationCompleted once the page has loaded or failed to, with
//   IsSuccess false for an error page such as an HTTP 4xx answer
//   ("ICoreWebView2NavigationCompletedEventArgs", "ICoreWebView2NavigationCompletedEventArgs2");
// - a crashed process raises ProcessFailed: after a browser process exit the controller and the
//   webview are closed and every method fails with HRESULT_FROM_WIN32(ERROR_INVALID_STATE); after
//   a renderer exit the webview shows an error page until Reload
//   ("COREWEBVIEW2_PROCESS_FAILED_KIND", "ICoreWebView2Controller::Close",
//   "Handling process-related events in WebView2");
// - the webview renders into a child window of the parent window given to the controller, which
//   MoveFocus gives the keyboard focus to, and which IsVisible shows and hides
//   ("ICoreWebView2Controller": ParentWindow, MoveFocus, IsVisible).
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/wide.hpp"
#include "shell/win/com.hpp"
#include "shell/win/environment_options.hpp"
#include "shell/win/webview2_backend.hpp"
#include "shell/win/webview2_stubs.hpp"

namespace brindle::test::webview2 {

using shell::win::Com;
using shell::win::co_task_string;

// Runs f in a later turn of this thread's message loop.
void later(std::function<void()> f);

inline std::string utf8(std::wstring_view s) { return platform::win::narrow(s).value_or("?"); }

// What the backend did to the webview, in order, and what it handed over.
struct Record {
    // "filter <uri> <context>", "script added", "navigate <uri>", "visible", "hidden", "focus",
    // "reload", "error page", ...
    std::vector<std::string> calls;
    std::map<std::string, BOOL> settings;
    std::vector<std::string> scripts; // ExecuteScript
    std::string init_script;
    RECT bounds{};
    std::wstring scheme;
    std::vector<std::wstring> scheme_origins;
    BOOL scheme_secure = FALSE;
    Com<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
    Com<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    Com<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
    Com<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    Com<ICoreWebView2NavigationCompletedEventHandler> on_navigation_completed;
    Com<ICoreWebView2ProcessFailedEventHandler> on_process_failed;
    std::vector<COREWEBVIEW2_COLOR> backgrounds; // DefaultBackgroundColor, each time it is set
    int environments = 0;                        // environments created
    bool in_event = false;                       // a handler of the runtime is running
    // What the next navigations end with: success, or the error page of this status.
    BOOL navigation_success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS navigation_error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    int http_status = 200;

    int count(std::string_view call) const { return static_cast<int>(std::ranges::count(calls, call)); }

    // Runs a handler the way the runtime raises its events.
    template <class H, class... Args>
    HRESULT raise(const Com<H>& handler, Args... args) {
        if (!handler) return S_OK;
        in_event = true;
        HRESULT hr = handler->Invoke(args...);
        in_event = false;
        return hr;
    }
};

// What every method of a closed controller or webview answers.
inline const HRESULT closed_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

struct Response {
    int status = 0;
    std::string reason;
    std::string headers;
    std::string body;
};

class FakeResponse final : public StubWebResourceResponse {
public:
    explicit FakeResponse(Response r) : r(std::move(r)) {}
    Response r;
};

class FakeSettings final : public StubSettings {
public:
    explicit FakeSettings(Record& rec) : rec_(rec) {}
#define BRINDLE_FAKE_SETTING(name)                                                                                    \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override { return rec_.settings[#name] = v, S_OK; }
    BRINDLE_FAKE_SETTING(IsScriptEnabled)
    BRINDLE_FAKE_SETTING(IsWebMessageEnabled)
    BRINDLE_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
    BRINDLE_FAKE_SETTING(IsStatusBarEnabled)
    BRINDLE_FAKE_SETTING(AreDevToolsEnabled)
    BRINDLE_FAKE_SETTING(AreDefaultContextMenusEnabled)
    BRINDLE_FAKE_SETTING(AreHostObjectsAllowed)
    BRINDLE_FAKE_SETTING(IsZoomControlEnabled)
    BRINDLE_FAKE_SETTING(IsBuiltInErrorPageEnabled)
#undef BRINDLE_FAKE_SETTING

private:
    Record& rec_;
};

class FakeNavigationCompletedArgs final : public StubNavigationCompletedEventArgs {
public:
    FakeNavigationCompletedArgs(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http, UINT64 id)
        : success_(success), status_(status), http_(http), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return *out = success_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override { return *out = status_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return *out = id_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override { return *out = http_, S_OK; }

private:
    BOOL success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    int http_;
    UINT64 id_;
};

class FakeProcessFailedArgs final : public StubProcessFailedEventArgs {
public:
    explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        return *out = kind_, S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Shared by a controller and its webview: closed together when their browser process ends.
struct Browser {
    bool closed = false;
};

#define BRINDLE_FAKE_OPEN                                                                                            \
    if (browser_->closed) return closed_state

class FakeWebView final : public StubWebView {
public:
    FakeWebView(Record& rec, std::shared_ptr<Browser> browser) : rec_(rec), browser_(std::move(browser)) {}
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = new FakeSettings(rec_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) override {
        rec_.calls.push_back("filter " + utf8(uri) + " " + std::to_string(c));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        rec_.init_script = utf8(script);
        Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
        later([this, handler] {
            rec_.calls.push_back("script added");
            handler->Invoke(S_OK, L"script-1");
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        BRINDLE_FAKE_OPEN;
        rec_.calls.push_back("navigate " + utf8(uri));
        complete_navigation();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        BRINDLE_FAKE_OPEN;
        rec_.calls.push_back("reload");
        complete_navigation();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
        BRINDLE_FAKE_OPEN;
        rec_.scripts.push_back(utf8(script));
        if (done) {
            Com<ICoreWebView2ExecuteScriptCompletedHandler> handler(done);
            later([this, handler] { rec_.raise(handler, S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                      EventRegistrationToken*) override {
        BRINDLE_FAKE_OPEN;
        rec_.calls.push_back("handler navigation completed");
        rec_.on_navigation_completed = Com(h);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken*) override {
        BRINDLE_FAKE_OPEN;
        rec_.calls.push_back("handler process failed");
        rec_.on_process_failed = Com(h);
        return S_OK;
    }

    // A process of this webview ends (or stops answering), with what the runtime does about it.
    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browser_->closed = true;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) rec_.calls.push_back("error page");
        auto args = Com<ICoreWebView2ProcessFailedEventArgs>::adopt(new FakeProcessFailedArgs(kind));
        rec_.raise(rec_.on_process_failed, static_cast<ICoreWebView2*>(this), args.get());
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken*) override {
        rec_.calls.push_back("handler resources");
        rec_.on_resource = Com(h);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken*) override {
        rec_.calls.push_back("handler navigation");
        rec_.on_navigation = Com(h);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken*) override {
        rec_.calls.push_back("handler new window");
        rec_.on_new_window = Com(h);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken*) override {
        rec_.calls.push_back("handler messages");
        rec_.on_message = Com(h);
        return S_OK;
    }

private:
    void complete_navigation() {
        UINT64 id = ++navigations_;
        later([this, self = Com<ICoreWebView2>(this), id] {
            if (browser_->closed) return;
            rec_.calls.push_back("navigation completed");
            auto args = Com<ICoreWebView2NavigationCompletedEventArgs>::adopt(
                new FakeNavigationCompletedArgs(rec_.navigation_success, rec_.navigation_error, rec_.http_status, id));
            rec_.raise(rec_.on_navigation_completed, static_cast<ICoreWebView2*>(this), args.get());
        });
    }

    Record& rec_;
    std::shared_ptr<Browser> browser_;
    UINT64 navigations_ = 0;
};

class FakeController final : public StubController {
public:
    FakeController(Record& rec, HWND parent)
        : rec_(rec), browser_(std::make_shared<Browser>()), webview_(new FakeWebView(rec, browser_)),
          webview_ref_(Com<ICoreWebView2>::adopt(webview_)),
          window_(CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                                  GetModuleHandleW(nullptr), nullptr)) {}
    ~FakeController() override {
        if (window_) DestroyWindow(window_);
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        BRINDLE_FAKE_OPEN;
        webview_->AddRef();
        *out = webview_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        BRINDLE_FAKE_OPEN;
        MoveWindow(window_, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
        return rec_.bounds = r, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        BRINDLE_FAKE_OPEN;
        rec_.calls.push_back(v ? "visible" : "hidden");
        ShowWindow(window_, v ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        BRINDLE_FAKE_OPEN;
        rec_.calls.push_back(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "focus" : "focus by key");
        SetFocus(window_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
        BRINDLE_FAKE_OPEN;
        rec_.backgrounds.push_back(c);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        BRINDLE_FAKE_OPEN;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        BRINDLE_FAKE_OPEN;
        browser_->closed = true;
        DestroyWindow(std::exchange(window_, nullptr));
        return S_OK;
    }

    FakeWebView& webview() { return *webview_; }
    HWND window() const { return window_; }

private:
    Record& rec_;
    std::shared_ptr<Browser> browser_;
    FakeWebView* webview_;
    Com<ICoreWebView2> webview_ref_;
    HWND window_;
};

#undef BRINDLE_FAKE_OPEN

class FakeEnvironment final : public StubEnvironment {
public:
    FakeEnvironment(Record& rec, HRESULT controller_result, FakeController*& newest)
        : rec_(rec), controller_result_(controller_result), newest_(newest) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
        later([this, handler, parent] {
            if (FAILED(controller_result_)) {
                handler->Invoke(controller_result_, nullptr);
                return;
            }
            auto* made = new FakeController(rec_, parent);
            auto controller = Com<ICoreWebView2Controller>::adopt(made);
            newest_ = made;
            handler->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        Response r{status, utf8(reason), utf8(headers), {}};
        char buffer[4096];
        ULONG n = 0;
        while (content && SUCCEEDED(content->Read(buffer, sizeof buffer, &n)) && n > 0) r.body.append(buffer, n);
        *out = new FakeResponse(std::move(r));
        return S_OK;
    }

private:
    Record& rec_;
    HRESULT controller_result_;
    FakeController*& newest_;
};

// The environment factory the backend is given: reads the options like the runtime would, then
// completes with a fake environment (or with the failures asked for).
struct FakeRuntime {
    Record rec;
    HRESULT environment_result = S_OK;
    HRESULT controller_result = S_OK;
    bool never_complete = false;
    // The newest controller made (owned by the backend).
    FakeController* controller = nullptr;

    // A process of the newest webview ends or hangs.
    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) { controller->webview().fail(kind); }

    shell::win::EnvironmentFactory factory() {
        return [this](PCWSTR, ICoreWebView2EnvironmentOptions* options,
                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
            read_scheme(options);
            Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
            if (never_complete) return S_OK;
            later([this, handler] {
                if (FAILED(environment_result)) {
                    handler->Invoke(environment_result, nullptr);
                    return;
                }
                ++rec.environments;
                auto env = Com<ICoreWebView2Environment>::adopt(new FakeEnvironment(rec, controller_result, controller));
                handler->Invoke(S_OK, env.get());
            });
            return S_OK;
        };
    }

    void read_scheme(ICoreWebView2EnvironmentOptions* options) {
        Com<ICoreWebView2EnvironmentOptions> o(options);
        auto o4 = o.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
        if (!o4) return;
        UINT32 count = 0;
        ICoreWebView2CustomSchemeRegistration** list = nullptr;
        if (FAILED(o4->GetCustomSchemeRegistrations(&count, &list)) || count == 0) return;
        LPWSTR name = nullptr;
        list[0]->get_SchemeName(&name);
        rec.scheme = name;
        CoTaskMemFree(name);
        list[0]->get_TreatAsSecure(&rec.scheme_secure);
        UINT32 n = 0;
        LPWSTR* origins = nullptr;
        list[0]->GetAllowedOrigins(&n, &origins);
        for (UINT32 i = 0; i < n; ++i) {
            rec.scheme_origins.emplace_back(origins[i]);
            CoTaskMemFree(origins[i]);
        }
        CoTaskMemFree(origins);
        for (UINT32 i = 0; i < count; ++i) list[i]->Release();
        CoTaskMemFree(list);
    }
};

// Event arguments the tests raise.
class FakeRequest final : public StubWebResourceRequest {
public:
    explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = co_task_string(uri_), S_OK; }

private:
    std::wstring uri_;
};

class FakeResourceArgs final : public StubWebResourceRequestedEventArgs {
public:
    explicit FakeResourceArgs(std::wstring uri) : request_(Com<ICoreWebView2WebResourceRequest>::adopt(new FakeRequest(std::move(uri)))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        request_->AddRef();
        *out = request_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
        response = Com(r);
        return S_OK;
    }
    Com<ICoreWebView2WebResourceResponse> response;

private:
    Com<ICoreWebView2WebResourceRequest> request_;
};

class FakeNavigationArgs final : public StubNavigationStartingEventArgs {
public:
    explicit FakeNavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = co_task_string(uri_), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancelled = v, S_OK; }
    BOOL cancelled = FALSE;

private:
    std::wstring uri_;
};

class FakeNewWindowArgs final : public StubNewWindowRequestedEventArgs {
public:
    explicit FakeNewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = co_task_string(uri_), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled = v, S_OK; }
    BOOL handled = FALSE;

private:
    std::wstring uri_;
};

class FakeMessageArgs final : public StubWebMessageReceivedEventArgs {
public:
    // A message that is no string has only its JSON form.
    FakeMessageArgs(std::wstring source, std::wstring text, bool is_string)
        : source_(std::move(source)), text_(std::move(text)), is_string_(is_string) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return *out = co_task_string(source_), S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return *out = co_task_string(text_), S_OK; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        *out = nullptr;
        if (!is_string_) return E_INVALIDARG;
        *out = co_task_string(text_);
        return S_OK;
    }

private:
    std::wstring source_, text_;
    bool is_string_;
};

} // namespace brindle::test::webview2
