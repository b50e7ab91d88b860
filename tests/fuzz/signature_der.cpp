// The DER reading of an ECDSA signature, which the Windows side does itself before BCrypt checks
// the numbers. Strict DER has one encoding per value, so whatever is accepted must encode back to
// exactly the input; and nothing accepted may be zero or wider than the curve's 32 bytes.

#include <string>

#include "fuzz/oracle.hpp"
#include "platform/signature.hpp"

using namespace brindle;

namespace {

// The minimal DER INTEGER of a positive 32-byte big-endian number.
std::string der_integer(const std::uint8_t* number) {
    int skip = 0;
    while (skip < 31 && number[skip] == 0) ++skip;
    std::string contents(reinterpret_cast<const char*>(number + skip), 32 - skip);
    if (static_cast<std::uint8_t>(contents[0]) & 0x80) contents.insert(contents.begin(), '\0');
    return std::string{'\x02', static_cast<char>(contents.size())} + contents;
}

bool all_zero(const std::uint8_t* number) {
    for (int i = 0; i < 32; ++i)
        if (number[i]) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view der = fuzz::as_text(data, size);
    auto raw = platform::p256_signature_from_der(der);
    if (!raw) return 0;
    fuzz::require(!all_zero(raw->data()) && !all_zero(raw->data() + 32), "r and s are never zero");
    const std::string body = der_integer(raw->data()) + der_integer(raw->data() + 32);
    const std::string encoded = std::string{'\x30', static_cast<char>(body.size())} + body;
    fuzz::require(encoded == der, "an accepted signature is the one DER encoding of its numbers");
    return 0;
}
