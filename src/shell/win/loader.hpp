#pragma once
// The WebView2 loader. The SDK's static loader library is built for MSVC's runtime and does not
// link with MinGW, and the program must stay one file (its copy is the product's updater), so
// the SDK's WebView2Loader.dll travels inside the executable as a resource: it is written to a
// private folder under the product home, under a name of its content, and loaded from there by
// its full path.
#include <windows.h>

#include <WebView2.h>

#include <filesystem>

#include "base/error.hpp"

namespace brindle::shell::win {

struct WebView2Loader {
    decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
    decltype(&GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;
};

// The resource of the embedded loader, RCDATA.
inline constexpr const wchar_t* loader_resource_name = L"WEBVIEW2_LOADER";

// Writes the embedded loader into `folder` (unless a copy is there already) and loads it.
Result<WebView2Loader> load_webview2_loader(const std::filesystem::path& folder);

// An error for a failed COM call, with the system's text for the code.
Error hresult_error(HRESULT hr, std::string context);

} // namespace brindle::shell::win
