// Reading PEM certificates with CryptoAPI.
#include "platform/https_roots.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/win/https_pem.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

Result<std::vector<std::string>> certificate_subjects(std::string_view pem) {
    auto blocks = pem_certificate_blocks(pem);
    if (!blocks) return fail(std::move(blocks.error()));
    if (blocks->empty()) return fail(no_certificate_blocks());
    std::vector<std::string> subjects;
    for (std::string_view block : *blocks) {
        auto der = win::pem_block_der(block);
        PCCERT_CONTEXT cert =
            der ? CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size())) : nullptr;
        if (!cert) return failf("certificate {} cannot be read", subjects.size() + 1);
        DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
        DWORD n = CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, 0, &type, nullptr, 0);
        std::wstring name(n, L'\0');
        if (n > 1) CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, 0, &type, name.data(), n);
        CertFreeCertificateContext(cert);
        name.resize(n > 0 ? n - 1 : 0);
        subjects.push_back(win::narrow(name).value_or(""));
    }
    return subjects;
}

} // namespace brindle::platform
