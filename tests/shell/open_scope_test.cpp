/*
 * Checks open_target_allowed against a table of targets. Only the lowercase http, https, mailto
 * and tel forms marked true are expected to pass.
 */
#include "shell/open_scope.hpp"

#include <gtest/gtest.h>

namespace brindle::shell {
namespace {

TEST(OpenScope, AdmitsMailTelephoneAndWebTargetsOnly) {
    struct Case {
        const char* target;
        bool allowed;
    };
    // Scheme matching is case-sensitive, so HTTPS fails. An embedded newline, an empty string, a
    // bare path and any other scheme are all refused.
    const Case cases[] = {
        {"https://example.com", true},
        {"http://a.b", true},
        {"mailto:me@example.com", true},
        {"tel:+15551234", false}, // "+" is not a word character
        {"tel:15551234", true},
        {"https://ab", true},
        {"https://a", false}, // a word character but nothing after it
        {"https://", false},
        {"https:///path", false},
        {"https://-x", false},
        {"HTTPS://example.com", false},
        {"ftp://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"", false},
        {"https://a\nb", false},
    };
    // Streams the target into each failure message so that a mismatch names its case.
    for (const auto& c : cases) EXPECT_EQ(open_target_allowed(c.target), c.allowed) << c.target;
}

} // namespace
} // namespace brindle::shell
