#pragma once
// The Win32 window backend: a top-level window hosting a WebView2 controller. make_platform_backend
// builds it on the runtime found by the loader; tests build it on an environment of their own.
#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "shell/backend.hpp"

namespace brindle::shell::win {

inline constexpr const wchar_t* window_class_name = L"BrindleSetupWindow";

// Starts creating the WebView2 environment, as CreateCoreWebView2EnvironmentWithOptions does.
using EnvironmentFactory =
    std::function<HRESULT(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

struct WebView2Settings {
    EnvironmentFactory create_environment;
    std::filesystem::path user_data_folder;
    // How long create_window waits for the environment and the controller.
    std::chrono::milliseconds start_timeout{60000};
};

// The calling thread becomes the UI thread; COM must be initialised on it as a single-threaded
// apartment.
std::unique_ptr<Backend> make_webview2_backend(WebView2Settings settings);

} // namespace brindle::shell::win
