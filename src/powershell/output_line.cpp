#include "powershell/output_line.hpp"

#include <cstdint>
#include <cstring>

#include "base/text.hpp"

namespace brindle {
namespace {

// Windows-1252 for 0x80..0x9F; the undefined bytes stay the C1 control of the same value.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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
            append_code_point(out, cp1252_high[b - 0x80]);
        else
            append_code_point(out, b);
    }
}

} // namespace

std::string_view decode_output_line(std::string_view bytes, std::string& scratch) {
    if (is_utf8(bytes)) return bytes;
    decode_cp1252(bytes, scratch);
    return scratch;
}

std::string decode_output_line(std::string_view bytes) {
    std::string scratch;
    return std::string(decode_output_line(bytes, scratch));
}

} // namespace brindle
