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

bool holds(const std::filesystem::path& path, std::string_view bytes) {
    auto existing = platform::read_file(path);
    return existing && *existing == bytes;
}

// The file is named by its content, so a copy that is there already is the same loader (and may
// be loaded by another running instance: it is never written to). A new copy is written under a
// temporary name of its own and moved in without replacing, so two first starts cannot spoil each
// other's copy and a half-written DLL is never loaded. A file of the name with other bytes is
// damaged (a loaded DLL cannot change) and is replaced.
Result<void> place(const std::filesystem::path& path, std::string_view bytes) {
    if (holds(path, bytes)) return {};
    if (auto r = platform::create_directories(path.parent_path()); !r) return r;
    auto created = platform::create_new_file(path, bytes);
    if (!created) return fail(std::move(created.error()));
    if (*created || holds(path, bytes)) return {};
    return platform::write_file_replacing(path, bytes);
}

} // namespace

Result<WebView2Loader> load_webview2_loader(const std::filesystem::path& folder) {
    auto bytes = embedded_loader();
    if (!bytes) return fail(std::move(bytes.error()));
    auto path = folder / BRINDLE_WEBVIEW2_LOADER_FILE;
    if (auto r = place(path, *bytes); !r)
        return fail(std::move(r.error()).context(fmt::format("writing the WebView2 loader to {}", path_to_utf8(path))));
    // The loader's own imports come from its folder (private to the home) or System32, never
    // from the folder of the executable, the current folder or PATH.
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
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
