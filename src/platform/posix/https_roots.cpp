// Reading PEM certificates with OpenSSL.
#include "platform/https_roots.hpp"

#include "platform/posix/openssl_ptr.hpp"

#include <memory>
#include <optional>
#include <string>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace brindle::platform {

namespace {


std::string one_line(const X509_NAME* name) {
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

} // namespace

std::optional<std::string> pem_block_subject(std::string_view block) {
    openssl::BioPtr in(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    openssl::X509Ptr cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) return std::nullopt;
    return one_line(X509_get_subject_name(cert.get()));
}

} // namespace brindle::platform
