#include "base/terminal_text.hpp"

namespace brindle {
namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';

enum class Kind { None, Csi, String, Escape };

struct Start {
    Kind kind = Kind::None;
    std::size_t length = 0; // bytes of the introducer
};

// What begins at text[i]: ESC and its next byte, or a C1 introducer as UTF-8 (0xC2 0x80-0x9F).
Start start_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == static_cast<unsigned char>(esc)) {
        if (i + 1 >= text.size()) return {Kind::Escape, 1};
        switch (text[i + 1]) {
        case '[': return {Kind::Csi, 2};
        case ']': case 'P': case 'X': case '^': case '_': return {Kind::String, 2};
        default: return {Kind::Escape, 1};
        }
    }
    if (c == 0xC2 && i + 1 < text.size()) {
        switch (static_cast<unsigned char>(text[i + 1])) {
        case 0x9B: return {Kind::Csi, 2};
        case 0x90: case 0x98: case 0x9D: case 0x9E: case 0x9F: return {Kind::String, 2};
        default: break;
        }
    }
    return {};
}

bool in_range(char c, int lo, int hi) {
    const auto u = static_cast<unsigned char>(c);
    return u >= lo && u <= hi;
}

// The end of a CSI sequence: parameter bytes, intermediate bytes, one final byte. A byte that
// cannot be part of it ends it without being taken.
std::size_t csi_end(std::string_view text, std::size_t i) {
    while (i < text.size() && in_range(text[i], 0x30, 0x3F)) ++i;
    while (i < text.size() && in_range(text[i], 0x20, 0x2F)) ++i;
    if (i < text.size() && in_range(text[i], 0x40, 0x7E)) ++i;
    return i;
}

// The end of a control string: after BEL, ST as ESC '\', or ST as U+009C.
std::size_t string_end(std::string_view text, std::size_t i) {
    for (; i < text.size(); ++i) {
        if (text[i] == bel) return i + 1;
        if (text[i] == esc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
        if (static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x9C)
            return i + 2;
    }
    return i;
}

// ESC, intermediate bytes, one final byte (ESC ( B, ESC 7, ESC =, ...).
std::size_t escape_end(std::string_view text, std::size_t i) {
    while (i < text.size() && in_range(text[i], 0x20, 0x2F)) ++i;
    if (i < text.size() && in_range(text[i], 0x30, 0x7E)) ++i;
    return i;
}

} // namespace

std::string without_terminal_sequences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto start = start_at(text, i);
        switch (start.kind) {
        case Kind::None: out += text[i++]; continue;
        case Kind::Csi: i = csi_end(text, i + start.length); break;
        case Kind::String: i = string_end(text, i + start.length); break;
        case Kind::Escape: i = escape_end(text, i + start.length); break;
        }
    }
    return out;
}

} // namespace brindle
