/*
 * Decodes and encodes UTF-8 by hand. decode_one checks one sequence and is shared by validation,
 * lossy repair, trimming, debug quoting and the UTF-8 to UTF-16 path conversion, while append_utf8
 * writes code points back out. In lossy repair each invalid byte becomes one U+FFFD and decoding
 * resumes at the next byte. Path conversions choose the native string type by overload, going
 * through UTF-16 surrogate pairs where paths are wide.
 */
#include "base/text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brindle {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    // Lead bytes 0xC0 and 0xC1 fall to the else branch, since they could only start overlong
    // two-byte forms; 0xF4 is the highest lead that can reach U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid rather than being read past the
    // end.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF and
    // UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

} // namespace

// Values from 0x10000 up take the four-byte form: U+1F600 gives F0 9F 98 80.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first: without it, text.size() - suffix.size() would wrap and substr
    // would throw.
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Fast path over ASCII.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t n = decode_one(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    // Valid text is copied as it is. Otherwise "a\xE2\x82" gives "a" and two U+FFFD: E2 needs
    // three bytes but only two remain, and 82 cannot start a sequence.
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t n = decode_one(s, i, cp);
        if (n == 0) {
            append_utf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        std::size_t n = decode_one(s, begin, cp);
        // Stops at the first invalid byte as well as at the first non-space, so trimming never
        // passes over bytes it cannot decode.
        if (n == 0 || !is_unicode_space(cp)) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        // Steps back over at most three continuation bytes, never before begin, to find where the
        // last sequence starts. If that sequence does not end exactly at end, or is not a space,
        // trimming stops.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        char32_t cp;
        std::size_t n = decode_one(s, start, cp);
        if (n == 0 || start + n != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

namespace {

// A path's native text is bytes on POSIX and UTF-16 in wchar_t on Windows; overloads on that type
// choose the conversion, so only the one the system's path uses is ever called.
[[maybe_unused]] std::string native_to_utf8(const std::string& bytes) { return utf8_lossy(bytes); }

[[maybe_unused]] std::string native_to_utf8(const std::wstring& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = static_cast<char32_t>(utf16[i]);
        // A high surrogate followed by a low one forms a pair: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600. A lone surrogate of either kind becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(utf16[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

[[maybe_unused]] void utf8_to_native(std::string_view utf8, std::string& out) { out.assign(utf8); }

[[maybe_unused]] void utf8_to_native(std::string_view utf8, std::wstring& out) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        std::size_t n = decode_one(utf8, i, cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        i += n;
        // Code points above U+FFFF are split into a surrogate pair, the inverse of the pairing in
        // native_to_utf8.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
}

} // namespace

std::string path_to_utf8(const std::filesystem::path& p) { return native_to_utf8(p.native()); }

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // Declaring the path's own string type lets overload resolution pick either the plain byte
    // copy or the UTF-16 conversion.
    std::filesystem::path::string_type native;
    utf8_to_native(utf8, native);
    return std::filesystem::path(std::move(native));
}

std::string debug_option(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quote(*text) + ")" : std::string("None");
}

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) {
            // An invalid byte is shown as an escaped U+FFFD instead of being copied, and decoding
            // resumes at the next byte.
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
            else
                out.append(text.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

} // namespace brindle
