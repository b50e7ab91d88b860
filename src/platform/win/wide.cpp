#include "platform/win/wide.hpp"

#include "base/text.hpp"

namespace brindle::platform::win {

std::wstring widen(std::string_view utf8) {
    // path_from_utf8 already does this conversion for paths; a path's native form is the wide text.
    return path_from_utf8(utf8).native();
}

std::optional<std::string> narrow(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, c);
    }
    return out;
}

} // namespace brindle::platform::win
