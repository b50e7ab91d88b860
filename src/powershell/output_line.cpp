#include "powershell/output_line.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"

namespace brindle::powershell {
namespace {

// Windows-1252 for 0x80..0x9F; the undefined bytes stay the C1 control of the same value.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Output is mostly ASCII: skip it eight bytes at a time before the full check.
bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    return is_valid_utf8(bytes.substr(i));
}

void decode_cp1252(std::string_view bytes, std::string& out) {
    out.clear();
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b <= 0x9F)
            append_utf8(out, cp1252_high[b - 0x80]);
        else
            append_utf8(out, b);
    }
}

} // namespace

std::string_view decode_output_line(std::string_view bytes, std::string& scratch) {
    if (is_utf8(bytes)) return bytes;
    decode_cp1252(bytes, scratch);
    return scratch;
}

namespace {

// The bytes without an incomplete UTF-8 sequence at their end (one a cut has split).
std::string_view without_split_char(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        return len > back ? bytes.substr(0, n - back) : bytes;
    }
    return bytes;
}

std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; }

char32_t cp1252_code_point(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0x9F ? cp1252_high[b - 0x80] : b;
}

} // namespace

std::string_view shown_output_line(std::string_view bytes, std::size_t cut, std::string& scratch) {
    if (cut == 0 && bytes.size() <= shown_line_limit) return decode_output_line(bytes, scratch);
    std::size_t shown = 0;
    scratch.clear();
    // A line whose end was cut off may end inside a character; that is no reason to read it as
    // Windows-1252.
    if (is_utf8(cut > 0 ? without_split_char(bytes) : bytes)) {
        std::string_view head = bytes.substr(0, shown_line_limit);
        if (head.size() < bytes.size() || cut > 0) head = without_split_char(head);
        scratch.assign(head);
        shown = head.size();
    } else {
        for (char c : bytes) {
            char32_t cp = cp1252_code_point(c);
            if (scratch.size() + utf8_length(cp) > shown_line_limit) break;
            append_utf8(scratch, cp);
            ++shown;
        }
    }
    scratch += fmt::format("\u2026 ({} bytes cut)", bytes.size() - shown + cut);
    return scratch;
}

std::string decode_output_line(std::string_view bytes) {
    std::string scratch;
    return std::string(decode_output_line(bytes, scratch));
}

} // namespace brindle::powershell
