// Signature checks with OpenSSL's libcrypto (the library the HTTPS client already uses).
#include "platform/signature.hpp"

#include "platform/posix/openssl_ptr.hpp"

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace brindle::platform {

namespace {


// The library keeps a per-thread queue of its errors; a refused key or signature must not leave
// entries behind for the next caller (the HTTPS client reads that queue).
struct ClearErrorsOnExit {
    ~ClearErrorsOnExit() { ERR_clear_error(); }
};

Result<openssl::KeyPtr> read_p256_key(std::string_view pem) {
    openssl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail("could not read the public key: out of memory");
    openssl::KeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return fail("could not read the public key: not a PEM public key");
    char group[64] = {};
    std::size_t group_length = 0;
    if (!EVP_PKEY_is_a(key.get(), "EC") ||
        EVP_PKEY_get_group_name(key.get(), group, sizeof group, &group_length) != 1 ||
        std::string_view(group, group_length) != "prime256v1")
        return fail("the public key is not an ECDSA P-256 key");
    return key;
}

} // namespace

Result<bool> verify_p256_sha256(std::string_view public_key_pem, std::string_view message,
                                std::string_view signature) {
    ClearErrorsOnExit clear_errors;
    if (public_key_pem.size() > 64 * 1024) return fail("could not read the public key: too long");
    auto key = read_p256_key(public_key_pem);
    if (!key) return fail(std::move(key.error()));
    // The same strict rules as the Windows side, which reads the numbers itself.
    if (!p256_signature_from_der(signature)) return false;
    openssl::DigestPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1)
        return fail("could not set up the signature check");
    const int verified =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return verified == 1;
}

} // namespace brindle::platform
