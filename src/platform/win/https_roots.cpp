// Reading PEM certificates with CryptoAPI.
#include "platform/https_roots.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win/https_pem.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

std::optional<std::string> pem_block_subject(std::string_view block) {
    auto der = win::pem_block_der(block);
    // A block that fails to decode leaves der empty, so cert stays null and the function returns
    // nullopt.
    PCCERT_CONTEXT cert =
        der ? CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size())) : nullptr;
    if (!cert) return std::nullopt;
    // The reverse flag lists the name's parts in the opposite order from how they are stored in
    // the certificate.
    DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    // Called without a buffer, this returns the length including the terminating null, so 1 means
    // an empty name.
    DWORD n = CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, 0, &type, nullptr, 0);
    std::wstring name(n, L'\0');
    if (n > 1) CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, 0, &type, name.data(), n);
    CertFreeCertificateContext(cert);
    // This drops that terminator; a count of 0 becomes an empty string.
    name.resize(n > 0 ? n - 1 : 0);
    // A name that fails to convert gives an empty string, so nullopt still means only that the
    // certificate could not be read.
    return win::narrow(name).value_or("");
}

} // namespace brindle::platform
