#pragma once
// The front-end files compiled into the executable, and the responses built from them.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::shell {

struct EmbeddedFile {
    std::string_view path; // "/index.html", "/assets/app-1234.js"
    std::string_view bytes;
};

// Generated at build time from the front end's build output (or the placeholder page).
std::span<const EmbeddedFile> embedded_files();

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string_view body; // static data (embedded bytes or a fixed text)
    std::vector<std::pair<std::string, std::string>> headers;
};

// "text/html; charset=utf-8", "text/javascript; charset=utf-8", ...; octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

// Serves a request path (query and fragment ignored, "/" is the entry page) from `files`; every
// response, 404 included, carries the content security policy.
AssetResponse serve_asset(std::span<const EmbeddedFile> files, std::string_view request_path, std::string_view entry,
                          const std::string& csp);

} // namespace brindle::shell
