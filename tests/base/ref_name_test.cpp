/*
 * Checks branch_name_fault against a table of names and expected verdicts. A name counts as valid
 * only when the function returns no fault, so the fault's text is not looked at here.
 */
#include "base/ref_name.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

// The cases follow git's ref-name rules (git-check-ref-format(1), with --branch).
TEST(BranchNameFault, FollowsGitsRefNameRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    using namespace std::string_literals;
    // Rejected names include empty ones, a leading dash, a lone "@", "HEAD", "..", spaces and
    // control bytes, and the characters ~ ^ : ? * [ \. They also include "@{", ".lock" at the end
    // of any component, empty components, components starting with a dot, and a trailing dot. The
    // s suffix keeps the NUL inside "a\0b"; a plain literal would stop at it.
    const Case cases[] = {
        {"main", true},
        {"brindleagent", true},
        {"feature/x-y_z.1", true},
        {"release/2024.10", true},
        {"a@b", true},
        {"caf\xC3\xA9", true}, // non-ASCII is allowed
        {"", false},
        {"-x", false},
        {"--upload-pack=x", false},
        {"--unattended", false},
        {"@", false},
        {"HEAD", false},
        {"a..b", false},
        {"a b", false},
        {" main", false},
        {"a\tb", false},
        {"a\x7f", false},
        {"a\nb", false},
        {"a\0b"s, false},
        {"a~1", false},
        {"a^", false},
        {"a:b", false},
        {"a?", false},
        {"a*", false},
        {"a[b", false},
        {"a\\b", false},
        {"a@{1}", false},
        {"a.lock", false},
        {"a.lock/b", false},
        {"a/b.lock", false},
        {"a/", false},
        {"/a", false},
        {"a//b", false},
        {"a.", false},
        {".a", false},
        {"a/.b", false},
    };
    // Fails with the offending name in the message, so a table row that goes wrong can be found.
    for (const auto& c : cases) EXPECT_EQ(!branch_name_fault(c.name).has_value(), c.valid) << c.name;
}

} // namespace
} // namespace brindle
