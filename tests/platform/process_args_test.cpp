#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace brindle::platform {
namespace {

TEST(QuoteWindowsArgs, RoundTripsThroughTheRuntimeParser) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {"powershell.exe", {"-NoProfile", "-File", "C:\\x\\install.ps1"}, R"(powershell.exe -NoProfile -File C:\x\install.ps1)"},
        {"C:\\Program Files\\p.exe", {"a b", ""}, R"("C:\Program Files\p.exe" "a b" "")"},
        {"p", {"say \"hi\""}, R"(p "say \"hi\"")"},
        // Backslashes are literal unless they precede a quote.
        {"p", {"a\\b", "a\\\\b c", "end\\", "end\\ x\\"}, R"(p a\b "a\\b c" end\ "end\ x\\")"},
        {"p", {"\\\"", "tab\there"}, "p \"\\\\\\\"\" \"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_args(c.program, c.args), c.line);
}

} // namespace
} // namespace brindle::platform
