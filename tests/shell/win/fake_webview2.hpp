#pragma once
// A test implementation of the WebView2 SDK's interfaces: an environment whose controller and
// webview record what the backend asks of them, and whose events the tests raise. Completion
// handlers run later inside the message loop, as the real runtime runs them.
#include <windows.h>

#include <map>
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
    std::vector<std::string> calls; // "filter <uri> <context>", "script", "navigate <uri>", "visible", ...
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
};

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

class FakeWebView final : public StubWebView {
public:
    explicit FakeWebView(Record& rec) : rec_(rec) {}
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
        rec_.calls.push_back("navigate " + utf8(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
        rec_.scripts.push_back(utf8(script));
        return S_OK;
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
    Record& rec_;
};

class FakeController final : public StubController {
public:
    explicit FakeController(Record& rec) : rec_(rec), webview_(Com<ICoreWebView2>::adopt(new FakeWebView(rec))) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        webview_->AddRef();
        *out = webview_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override { return rec_.bounds = r, S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        if (v) rec_.calls.push_back("visible");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

private:
    Record& rec_;
    Com<ICoreWebView2> webview_;
};

class FakeEnvironment final : public StubEnvironment {
public:
    FakeEnvironment(Record& rec, HRESULT controller_result) : rec_(rec), controller_result_(controller_result) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
        later([this, handler] {
            if (FAILED(controller_result_)) {
                handler->Invoke(controller_result_, nullptr);
                return;
            }
            auto controller = Com<ICoreWebView2Controller>::adopt(new FakeController(rec_));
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
};

// The environment factory the backend is given: reads the options like the runtime would, then
// completes with a fake environment (or with the failures asked for).
struct FakeRuntime {
    Record rec;
    HRESULT environment_result = S_OK;
    HRESULT controller_result = S_OK;
    bool never_complete = false;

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
                auto env = Com<ICoreWebView2Environment>::adopt(new FakeEnvironment(rec, controller_result));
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
