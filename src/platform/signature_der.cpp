#include <cstddef>

#include "platform/signature.hpp"

namespace brindle::platform {

namespace {

// Reads DER from a byte span, refusing anything the strict rules do not allow.
class DerReader {
public:
    explicit DerReader(std::string_view bytes) : bytes_(bytes) {}

    bool at_end() const { return pos_ == bytes_.size(); }

    // The contents of the next element with tag `tag`, which must use a short-form length (every
    // element of a P-256 signature is shorter than 128 bytes).
    std::optional<std::string_view> element(std::uint8_t tag) {
        if (bytes_.size() - pos_ < 2) return std::nullopt;
        if (static_cast<std::uint8_t>(bytes_[pos_]) != tag) return std::nullopt;
        const auto length = static_cast<std::uint8_t>(bytes_[pos_ + 1]);
        if (length >= 0x80) return std::nullopt;
        if (bytes_.size() - pos_ - 2 < length) return std::nullopt;
        std::string_view contents = bytes_.substr(pos_ + 2, length);
        pos_ += 2 + length;
        return contents;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// A positive INTEGER's minimal big-endian bytes, right-aligned into 32 bytes.
bool put_integer(std::string_view contents, std::uint8_t* out) {
    if (contents.empty()) return false;
    const auto first = static_cast<std::uint8_t>(contents[0]);
    if (first & 0x80) return false; // negative
    if (first == 0) {
        if (contents.size() == 1) return false; // zero is never a valid r or s
        if (!(static_cast<std::uint8_t>(contents[1]) & 0x80)) return false; // needless leading zero
        contents.remove_prefix(1);
    }
    if (contents.size() > 32) return false;
    const std::size_t pad = 32 - contents.size();
    for (std::size_t i = 0; i < 32; ++i) out[i] = i < pad ? 0 : static_cast<std::uint8_t>(contents[i - pad]);
    return true;
}

constexpr std::uint8_t der_sequence = 0x30;
constexpr std::uint8_t der_integer = 0x02;

} // namespace

std::optional<std::array<std::uint8_t, 64>> p256_signature_from_der(std::string_view der) {
    DerReader outer(der);
    auto sequence = outer.element(der_sequence);
    if (!sequence || !outer.at_end()) return std::nullopt;
    DerReader inner(*sequence);
    auto r = inner.element(der_integer);
    if (!r) return std::nullopt;
    auto s = inner.element(der_integer);
    if (!s || !inner.at_end()) return std::nullopt;
    std::array<std::uint8_t, 64> raw{};
    if (!put_integer(*r, raw.data()) || !put_integer(*s, raw.data() + 32)) return std::nullopt;
    return raw;
}

} // namespace brindle::platform
