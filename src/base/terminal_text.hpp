#pragma once
// Text meant for a terminal, made fit for a window: children that colour their output write
// escape sequences a person should not see as characters.

#include <string>
#include <string_view>

namespace brindle {

// The text without its terminal control sequences (ECMA-48): CSI sequences (colours, cursor
// moves), OSC strings (titles, links) up to BEL or ST, DCS/SOS/PM/APC strings up to ST, other
// two-byte escapes, in their 7-bit (ESC ...) and C1 (U+009B, U+009D, ...) forms. A sequence that
// the text ends inside of is dropped as far as it goes. Everything else stays as it is.
std::string without_terminal_sequences(std::string_view text);

} // namespace brindle
