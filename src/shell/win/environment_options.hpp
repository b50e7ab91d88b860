#pragma once
// The options the WebView2 environment is created with: the SDK version the program was built
// against, and the custom scheme the embedded files are served under.
#include <windows.h>

#include <WebView2.h>

#include <string>
#include <vector>

#include "shell/win/com.hpp"

namespace brindle::shell::win {

struct SchemeRegistration {
    std::wstring scheme;                       // L"brindle"
    std::vector<std::wstring> allowed_origins; // origins that may send requests with an Origin header
};

Com<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring target_version,
                                                              std::vector<SchemeRegistration> schemes);

// A CoTaskMemAlloc copy, as the SDK's getters hand out strings.
LPWSTR co_task_string(const std::wstring& s);

} // namespace brindle::shell::win
