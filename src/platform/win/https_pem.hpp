/*
 * Decodes one PEM certificate block into its DER bytes with CryptoAPI, returning nullopt when the
 * text cannot be decoded.
 */
#pragma once
// The DER bytes of one PEM certificate block (see pem_certificate_blocks), by CryptoAPI.

#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::platform::win {

inline std::optional<std::vector<BYTE>> pem_block_der(std::string_view pem_block) {
    const std::string text(pem_block);
    DWORD size = 0;
    // The first call passes no buffer and only learns the decoded size, which the second call then
    // fills.
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
        return std::nullopt;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
        return std::nullopt;
    // The second call writes back the number of bytes it actually decoded, so the vector is
    // trimmed to that count.
    der.resize(size);
    return der;
}

} // namespace brindle::platform::win
