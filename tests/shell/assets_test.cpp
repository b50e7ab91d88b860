/*
 * Tests serve_asset, which answers a request path from a table of embedded files with a status, a
 * content type and a body, and mime_type_for, which picks the type from the file extension. Every
 * response, including a 404, carries the given Content-Security-Policy as its first header.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

namespace brindle::shell {
namespace {

// A small table standing in for the embedded front end. The uppercase WOFF2 extension checks that
// the type is found regardless of case.
constexpr EmbeddedFile files[] = {
    {"/index.html", "<!doctype html>"},
    {"/assets/app-12ab.js", "console.log(1)"},
    {"/assets/Font.WOFF2", "wOF2"},
};

TEST(Assets, ServesKnownPathsWithTheirTypeAndThePolicyOnEveryResponse) {
    struct Case {
        const char* path;
        int status;
        const char* type;
        std::string_view body;
    };
    // "/" and the empty path both serve the entry page, and a query or fragment is dropped before
    // lookup. A path containing ".." gets a 404 even though it would resolve to a known file.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<!doctype html>"},
        {"/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
        {"/index.html?x=1#top", 200, "text/html; charset=utf-8", "<!doctype html>"},
        {"/assets/app-12ab.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
        {"/assets/Font.WOFF2", 200, "font/woff2", "wOF2"},
        {"/missing.js", 404, "text/plain; charset=utf-8", "not found"},
        {"/assets/../index.html", 404, "text/plain; charset=utf-8", "not found"},
        {"", 200, "text/html; charset=utf-8", "<!doctype html>"},
    };
    for (const auto& c : cases) {
        auto r = serve_asset(files, c.path, "index.html", "default-src 'self'");
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        ASSERT_FALSE(r.headers.empty());
        EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Security-Policy", "default-src 'self'"}));
    }
}

TEST(Assets, MimeTypes) {
    EXPECT_EQ(mime_type_for("/a.css"), "text/css; charset=utf-8");
    EXPECT_EQ(mime_type_for("/a.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("/a.json"), "application/json");
    EXPECT_EQ(mime_type_for("/a.png"), "image/png");
    EXPECT_EQ(mime_type_for("/a.mjs"), "text/javascript; charset=utf-8");
    // A path with no extension falls back to a generic binary type.
    EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
}

// Runs against the real embedded files, to check that the build includes a usable entry page.
TEST(Assets, TheEmbeddedFrontEndHasItsEntryPage) {
    auto r = serve_asset(embedded_files(), "/", "index.html", "x");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<html"), std::string_view::npos);
}

} // namespace
} // namespace brindle::shell
