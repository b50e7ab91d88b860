#include "platform/opener.hpp"

#include <string>

#include <gio/gio.h>

namespace brindle::platform {

namespace {

Result<void> launch_default(const char* uri) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return {};
    std::string text = err ? err->message : "no handler for this target";
    if (err) g_error_free(err);
    return fail(std::move(text));
}

} // namespace

Result<void> open_folder(const std::filesystem::path& folder) {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(folder).c_str(), nullptr, &err);
    if (!uri) {
        std::string text = err ? err->message : "invalid folder path";
        if (err) g_error_free(err);
        return fail(std::move(text));
    }
    // The launcher looks the file's type up first, so a missing folder fails here with the
    // system's own text.
    auto r = launch_default(uri);
    g_free(uri);
    return r;
}

Result<void> open_url(std::string_view url) { return launch_default(std::string(url).c_str()); }

} // namespace brindle::platform
