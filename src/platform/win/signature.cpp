// Signature checks with BCrypt. The key's PEM text and its SubjectPublicKeyInfo are read by
// CryptoAPI; the DER signature is turned into the r||s form BCrypt verifies by
// p256_signature_from_der (platform/signature_der.cpp).
#include "platform/signature.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace brindle::platform {

namespace {

// The DER of the named-curve parameter of a P-256 key: OBJECT IDENTIFIER 1.2.840.10045.3.1.7.
constexpr unsigned char p256_curve_oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Owns a BCrypt algorithm provider and closes it when the wrapper leaves scope; a null handle
// means nothing was opened, so an early return after a failed open closes nothing.
struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Algorithm() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
};
// Owns an imported key handle and destroys it at scope end when it is set.
struct Key {
    BCRYPT_KEY_HANDLE handle = nullptr;
    ~Key() {
        if (handle) BCryptDestroyKey(handle);
    }
};
struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~Hash() {
        if (handle) BCryptDestroyHash(handle);
    }
};
// Holds the memory CryptDecodeObjectEx allocates under CRYPT_DECODE_ALLOC_FLAG and releases it
// with LocalFree.
struct LocalMemory {
    void* memory = nullptr;
    ~LocalMemory() {
        if (memory) LocalFree(memory);
    }
};

// Names the step and shows the status as eight hex digits, so a status of 5 reads "... failed
// (NTSTATUS 0x00000005)".
Error bcrypt_error(const char* what, NTSTATUS status) {
    return Error(fmt::format("{} failed (NTSTATUS 0x{:08X})", what, static_cast<unsigned long>(status)));
}

// Decodes in two calls: the first, with no buffer, only reports the size needed, and the second
// fills the buffer. Text without a PEM header and Base64 fails either call with the same message.
Result<std::vector<unsigned char>> der_from_pem(std::string_view pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return fail("could not read the public key: not a PEM public key");
    std::vector<unsigned char> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
        return fail("could not read the public key: not a PEM public key");
    // The second call sets size to the bytes it actually wrote, which can be fewer than the first
    // call's estimate.
    der.resize(size);
    return der;
}

// The 65-byte uncompressed point (04 || X || Y) of a P-256 SubjectPublicKeyInfo.
Result<std::vector<unsigned char>> p256_point(const std::vector<unsigned char>& der) {
    LocalMemory decoded;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded.memory, &size))
        return fail("could not read the public key: not a SubjectPublicKeyInfo");
    const auto* info = static_cast<const CERT_PUBLIC_KEY_INFO*>(decoded.memory);
    const CRYPT_ALGORITHM_IDENTIFIER& algorithm = info->Algorithm;
    const bool p256 = algorithm.pszObjId && std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
                      algorithm.Parameters.cbData == sizeof p256_curve_oid &&
                      std::memcmp(algorithm.Parameters.pbData, p256_curve_oid, sizeof p256_curve_oid) == 0;
    const CRYPT_BIT_BLOB& point = info->PublicKey;
    // Compressed encodings and any other length are rejected. cbData is checked before pbData[0]
    // is read, so an empty key is never read past its end.
    if (!p256 || point.cUnusedBits != 0 || point.cbData != 65 || point.pbData[0] != 0x04)
        return fail("the public key is not an ECDSA P-256 key");
    // The bytes are copied out because info points into decoded, which is freed when this function
    // returns.
    return std::vector<unsigned char>(point.pbData, point.pbData + point.cbData);
}

// The caller owns algorithm and key so the imported key stays usable after the return; after a
// failure either handle may already be set, and its wrapper releases it.
Result<void> import_key(const std::vector<unsigned char>& point, Algorithm& algorithm, Key& key) {
    if (NTSTATUS s = BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); s != 0)
        return fail(bcrypt_error("opening the ECDSA P-256 provider", s));
    // The blob is a BCRYPT_ECCKEY_BLOB header followed by X and then Y, 32 bytes each; the 32 in
    // the header is that coordinate length.
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    // Skips the leading 0x04 so that only the 64 coordinate bytes follow the header.
    std::copy(point.begin() + 1, point.end(), blob.begin() + sizeof header);
    if (NTSTATUS s = BCryptImportKeyPair(algorithm.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.handle, blob.data(),
                                         static_cast<ULONG>(blob.size()), 0);
        s != 0)
        return fail(bcrypt_error("importing the public key", s));
    return {};
}

Result<std::array<unsigned char, 32>> sha256(std::string_view message) {
    Algorithm algorithm;
    if (NTSTATUS s = BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0); s != 0)
        return fail(bcrypt_error("opening the SHA-256 provider", s));
    Hash hash;
    if (NTSTATUS s = BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0); s != 0)
        return fail(bcrypt_error("creating a SHA-256 hash", s));
    // Feeds at most 1 MiB per call so each length fits the ULONG that BCryptHashData takes: a 3.5
    // MiB message goes in as 1, 1, 1 and 0.5 MiB. An empty message makes no call and yields the
    // digest of no bytes.
    constexpr std::size_t chunk = 1 << 20;
    for (std::size_t at = 0; at < message.size(); at += chunk) {
        const std::size_t n = std::min(chunk, message.size() - at);
        // BCryptHashData declares its input pointer non-const, hence the cast.
        auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(message.data() + at));
        if (NTSTATUS s = BCryptHashData(hash.handle, bytes, static_cast<ULONG>(n), 0); s != 0)
            return fail(bcrypt_error("hashing", s));
    }
    std::array<unsigned char, 32> digest{};
    if (NTSTATUS s = BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0); s != 0)
        return fail(bcrypt_error("finishing the SHA-256 hash", s));
    return digest;
}

} // namespace

Result<bool> verify_p256_sha256(std::string_view public_key_pem, std::string_view message,
                                std::string_view signature) {
    // Caps the PEM at 64 KiB before any parsing, which also keeps its length within the DWORD the
    // decoder takes.
    if (public_key_pem.size() > 64 * 1024) return fail("could not read the public key: too long");
    auto der = der_from_pem(public_key_pem);
    if (!der) return fail(std::move(der.error()));
    auto point = p256_point(*der);
    if (!point) return fail(std::move(point.error()));
    // Declared before key so that the key is destroyed before the provider it was imported with is
    // closed.
    Algorithm algorithm;
    Key key;
    if (auto r = import_key(*point, algorithm, key); !r) return fail(std::move(r.error()));

    // A signature that is not valid DER for P-256 makes the check fail with false rather than an
    // error; only problems with the key or the hashing are errors.
    auto raw = p256_signature_from_der(signature);
    if (!raw) return false;
    auto digest = sha256(message);
    if (!digest) return fail(std::move(digest.error()));
    const NTSTATUS s = BCryptVerifySignature(key.handle, nullptr, digest->data(), static_cast<ULONG>(digest->size()),
                                             raw->data(), static_cast<ULONG>(raw->size()), 0);
    // BCryptVerifySignature returns zero only on success; any other status, whether a mismatch or
    // some other failure, gives false.
    return s == 0;
}

} // namespace brindle::platform
