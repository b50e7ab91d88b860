/*
 * Checks that without_terminal_sequences strips escape and control sequences from captured output
 * while keeping the printable text. It covers 7-bit ESC forms (CSI, OSC, DCS, two-byte escapes),
 * their C1 forms encoded as UTF-8, and cut-off or malformed input.
 */
#include "base/terminal_text.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(TerminalText, DropsControlSequencesAndKeepsTheText) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // The edge cases set the rules. A sequence cut off at the end is dropped to the end. An ESC
    // followed by a byte no sequence takes loses only the ESC. A control byte that breaks a CSI
    // survives. C1 bytes other than CSI, OSC and ST stay, as do other control bytes and non-ASCII
    // text.
    const Case cases[] = {
        {"plain text", "Collecting httpx", "Collecting httpx"},
        {"PowerShell 7's error view",
         "\x1b[31;1mGet-Item: \x1b[0m/x/err.ps1:2\x1b[0m", "Get-Item: /x/err.ps1:2"},
        {"nested colours", "\x1b[31;1m\x1b[0m\x1b[36;1m     | \x1b[31;1mboom\x1b[0m", "     | boom"},
        {"private parameters and intermediates", "a\x1b[?25lb\x1b[1 qc", "abc"},
        {"OSC ended by BEL", "\x1b]0;title\x07text", "text"},
        {"OSC link ended by ST", "\x1b]8;;https://x.example\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"DCS string", "a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
        {"two-byte escapes", "\x1b(Ba\x1b" "7b\x1b=c", "abc"},
        {"C1 CSI as UTF-8", "\xC2\x9B" "1mred\xC2\x9B" "0m", "red"},
        {"C1 OSC ended by C1 ST", "\xC2\x9D" "0;t\xC2\x9C" "x", "x"},
        {"other C1 and non-ASCII text stay", "\xC2\x85 \xE2\x80\x9Cq\xE2\x80\x9D \xC3\xA9", "\xC2\x85 \xE2\x80\x9Cq\xE2\x80\x9D \xC3\xA9"},
        {"a sequence cut off at the end", "ok\x1b[31", "ok"},
        {"an OSC never ended", "ok\x1b]0;never", "ok"},
        {"a lone ESC at the end", "ok\x1b", "ok"},
        {"ESC before a byte no sequence takes", "a\x1b\tb", "a\tb"},
        {"a CSI broken by a control byte keeps that byte", "a\x1b[31\nb", "a\nb"},
        {"other control bytes stay", "tab\there \x07 \x01", "tab\there \x07 \x01"},
        {"empty", "", ""},
    };
    // Each row is compared on its own, with its description shown on failure.
    for (const auto& c : cases) EXPECT_EQ(without_terminal_sequences(c.in), c.out) << c.what;
}

} // namespace
} // namespace brindle
