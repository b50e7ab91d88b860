// The window backend of the Windows build: the Win32 window with WebView2, on the runtime
// installed on the machine (see docs/webview2.md).
#include "shell/backend.hpp"

#include <objbase.h>

#include "paths/home.hpp"
#include "paths/locations.hpp"
#include "shell/win/loader.hpp"
#include "shell/win/webview2_backend.hpp"

namespace brindle::shell {

Result<std::unique_ptr<Backend>> make_platform_backend() {
    // WebView2 lives in a single-threaded apartment: this thread is the UI thread.
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
        return fail(win::hresult_error(hr, "initialising COM"));

    auto folder = paths::webview_dir(paths::resolve_home());
    auto loader = win::load_webview2_loader(folder);
    if (!loader) return fail(std::move(loader.error()));

    // Before any window: without a runtime there is nothing to show. The loader honours
    // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER and the runtime's registration, as documented.
    LPWSTR version = nullptr;
    HRESULT hr = loader->browser_version(nullptr, &version);
    CoTaskMemFree(version);
    if (FAILED(hr) || !version)
        return fail(win::hresult_error(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                       "the Microsoft Edge WebView2 Runtime is not installed; get it from "
                                       "https://developer.microsoft.com/microsoft-edge/webview2/"));

    win::WebView2Settings settings;
    settings.user_data_folder = folder;
    settings.create_environment = [create = loader->create_environment](
                                      PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return create(nullptr, user_data, options, handler);
    };
    return win::make_webview2_backend(std::move(settings));
}

} // namespace brindle::shell
