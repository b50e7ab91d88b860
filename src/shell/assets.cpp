/*
 * Maps request paths onto the files embedded in the executable. serve_asset strips the query and
 * fragment, puts the entry page in place of the root and finds the file by exact path. It then
 * builds a response whose content type comes from mime_type_for's suffix table.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace brindle::shell {

namespace {

struct MimeEntry {
    std::string_view ext;
    std::string_view type;
};

constexpr std::array<MimeEntry, 19> mime_table{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".txt", "text/plain; charset=utf-8"},
}};

} // namespace

std::string_view mime_type_for(std::string_view path) {
    // Each entry is tested as a suffix of the path, in table order; the first match wins.
    for (const auto& m : mime_table)
        if (ascii_iends_with(path, m.ext)) return m.type;
    // .wasm is tried only after no table entry matched; any other path is served as opaque bytes.
    if (ascii_iends_with(path, ".wasm")) return "application/wasm";
    return "application/octet-stream";
}

AssetResponse serve_asset(std::span<const EmbeddedFile> files, std::string_view request_path, std::string_view entry,
                          const std::string& csp) {
    // "/app.js?v=2#top" becomes "/app.js"; with neither character, npos keeps the whole path.
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    std::string entry_path = "/" + std::string(entry);
    // With entry "index.html", both "" and "/" become "/index.html"; entry_path must outlive path,
    // which views it.
    if (path.empty() || path == "/") path = entry_path;

    AssetResponse r;
    r.headers = {{"Content-Security-Policy", csp}, {"X-Content-Type-Options", "nosniff"}};
    // Exact comparison of whole paths; the first file with that path is served.
    auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
    if (it == files.end()) {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "not found";
        return r;
    }
    r.content_type = std::string(mime_type_for(path));
    // The body views the embedded bytes without copying them; status keeps its default of 200.
    r.body = it->bytes;
    return r;
}

} // namespace brindle::shell
