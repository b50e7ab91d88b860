#pragma once
// Checks detached ECDSA P-256 / SHA-256 signatures with the system's own cryptography: OpenSSL's
// libcrypto on POSIX systems, BCrypt on Windows.
//
// Formats, as the openssl tool makes them:
//   public key  PEM SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----"), as written by
//               `openssl pkey -pubout`
//   signature   the DER ECDSA-Sig-Value (SEQUENCE of the two INTEGERs r and s), as written by
//               `openssl dgst -sha256 -sign`

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace brindle::platform {

// True when `signature` is a valid signature of `message` by `public_key_pem`. A signature that is
// malformed (not strict DER, a number out of range, bytes left over) is false, not an error. A key
// that cannot be read, or that is not a P-256 key, is an error.
Result<bool> verify_p256_sha256(std::string_view public_key_pem, std::string_view message,
                                std::string_view signature);

// The two 32-byte big-endian numbers r and s of a DER ECDSA-Sig-Value for P-256, back to back (the
// form BCrypt verifies). Nothing for anything that is not strict DER: a long or indefinite length
// where a short one fits, a number with a needless leading zero or a negative one, a number wider
// than 32 bytes, zero, or bytes after the end.
std::optional<std::array<std::uint8_t, 64>> p256_signature_from_der(std::string_view der);

} // namespace brindle::platform
