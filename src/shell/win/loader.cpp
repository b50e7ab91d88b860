#include "shell/win/loader.hpp"

#include <string_view>
#include <system_error>

#include "base/text.hpp"
#include "platform/fs.hpp"

namespace brindle::shell::win {

Error hresult_error(HRESULT hr, std::string context) {
    return Error::os(std::error_code(static_cast<int>(hr), std::system_category()), std::move(context));
}

namespace {

Result<std::string_view> embedded_loader() {
    HRSRC res = FindResourceW(nullptr, loader_resource_name, RT_RCDATA);
    if (!res) return fail(Error::last_os_error().context("the WebView2 loader is not embedded in this program"));
    HGLOBAL data = LoadResource(nullptr, res);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) return fail(Error::last_os_error().context("reading the embedded WebView2 loader"));
    return std::string_view(static_cast<const char*>(bytes), SizeofResource(nullptr, res));
}

// An identical file is left alone (another running copy of the program may have it loaded);
// anything else is replaced through a temporary file, so a half-written DLL is never loaded.
Result<void> write_if_different(const std::filesystem::path& path, std::string_view bytes) {
    if (auto existing = platform::read_file(path); existing && *existing == bytes) return {};
    if (auto r = platform::create_directories(path.parent_path()); !r) return r;
    return platform::write_file_replacing(path, bytes);
}

} // namespace

Result<WebView2Loader> load_webview2_loader(const std::filesystem::path& folder) {
    auto bytes = embedded_loader();
    if (!bytes) return fail(std::move(bytes.error()));
    auto path = folder / L"WebView2Loader.dll";
    if (auto r = write_if_different(path, *bytes); !r)
        return fail(std::move(r.error()).context(fmt::format("writing the WebView2 loader to {}", path_to_utf8(path))));
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return fail(Error::last_os_error().context(fmt::format("loading {}", path_to_utf8(path))));
    WebView2Loader loader;
    loader.create_environment = reinterpret_cast<decltype(loader.create_environment)>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.browser_version = reinterpret_cast<decltype(loader.browser_version)>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!loader.create_environment || !loader.browser_version) {
        FreeLibrary(module);
        return failf("{} is not a WebView2 loader", path_to_utf8(path));
    }
    // Stays loaded for the life of the process, as the runtime it starts does.
    return loader;
}

} // namespace brindle::shell::win
