#pragma once
// The UTF-8 byte-order mark in front of PowerShell script text.

#include <string>
#include <string_view>

namespace brindle::install_script {

inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// True when the bytes are longer than 2 and begin with EF BB BF.
inline bool has_utf8_bom(std::string_view bytes) { return bytes.size() > 2 && bytes.starts_with(utf8_bom); }

// The bytes unchanged when they carry the mark; otherwise the mark followed by the bytes.
inline std::string ensure_utf8_bom(std::string_view bytes) {
    if (has_utf8_bom(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + utf8_bom.size());
    out += utf8_bom;
    out += bytes;
    return out;
}

} // namespace brindle::install_script
