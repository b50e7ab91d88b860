// The HTTPS GET on Windows, with WinHTTP in synchronous mode.
//
// Two things WinHTTP would do by itself are done here instead:
//   - Trust. WinHTTP checks the server against the system's root store, but the GET must trust
//     the given roots and nothing else. Its own chain check is switched off and the server's
//     certificate is checked here, right after the request is sent and before anything the
//     server answered (status, Location, body) is used.
//   - Redirects. Each hop may land on another host, whose certificate has to pass the same check
//     against its own host name before its answer is believed; the hop count, the https-only rule
//     and the error texts ("GET <url>" for all of them) stay in one place, as in the curl client.
#include "platform/https_get.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <shlwapi.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/https_roots.hpp"
#include "platform/https_shared.hpp"
#include "platform/win/https_pem.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

namespace win::winhttp {
namespace {

using Clock = std::chrono::steady_clock;

// ---- errors -----------------------------------------------------------------------------------

bool is_winhttp_code(DWORD code) { return code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST; }

// The system's text for a code. WinHTTP's own codes (12xxx) have theirs in winhttp.dll, not in
// the system's message table.
std::string system_text(DWORD code) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (is_winhttp_code(code)) {
        module = GetModuleHandleW(L"winhttp.dll");
        if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf) text = narrow(std::wstring_view(buf, n)).value_or("");
    if (buf) LocalFree(buf);
    return std::string(trim_unicode(text));
}

// For a system without the text of the codes a download meets most (Wine has none of these).
std::string_view fallback_text(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case WSAETIMEDOUT: return "The connection timed out";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return "The certificate's name does not match the server's name";
    case static_cast<DWORD>(CERT_E_EXPIRED): return "The certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT): return "The certificate chains to an untrusted root";
    case static_cast<DWORD>(CERT_E_CHAINING): return "The certificate chain could not be built";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE): return "The certificate is not valid for the requested usage";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE): return "The signature of the certificate cannot be verified";
    default: return {};
    }
}

std::string error_text(DWORD code) {
    if (std::string text = system_text(code); !text.empty()) return text;
    if (auto text = fallback_text(code); !text.empty()) return std::string(text);
    if (is_winhttp_code(code)) return fmt::format("WinHTTP error {}", code);
    return code > 0xFFFF ? fmt::format("error 0x{:08X}", code) : fmt::format("error {}", code);
}

Error last_error() { return Error(error_text(GetLastError())); }
Error last_error(std::string context) { return last_error().context(std::move(context)); }

// ---- handles ----------------------------------------------------------------------------------

struct InternetCloser {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetCloser>;

struct StoreCloser {
    void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, StoreCloser>;

struct CertFree {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

struct EngineFree {
    void operator()(HCERTCHAINENGINE e) const { CertFreeCertificateChainEngine(e); }
};
using Engine = std::unique_ptr<std::remove_pointer_t<HCERTCHAINENGINE>, EngineFree>;

// ---- trust ------------------------------------------------------------------------------------

// The given roots and a chain engine that knows no others.
struct Trust {
    Store roots;
    Engine engine;
};

Result<Store> parse_roots(std::string_view pem) {
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return fail(last_error("creating the root certificate store"));
    auto blocks = pem_certificate_blocks(pem);
    if (!blocks) return fail(std::move(blocks.error()));
    if (blocks->empty()) return fail("no root certificate given");
    int count = 0;
    for (std::string_view block : *blocks) {
        auto der = pem_block_der(block);
        if (!der || !CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der->data(),
                                                          static_cast<DWORD>(der->size()), CERT_STORE_ADD_ALWAYS, nullptr)) {
            return fail(last_error(fmt::format("reading root certificate {}", count + 1)));
        }
        ++count;
    }
    return store;
}

// The engine is given the roots as its exclusive trust anchors, which is all Windows needs. Wine's
// chain engine may not honour hExclusiveRoot (older ones refuse the Windows 8 form of the
// configuration, and anchor in the system's root store), so the engine alone is not relied on:
// the chain is built with the roots as an extra store, the SSL policy is asked to accept an anchor
// it does not trust itself, and the decision is made in check_server_certificate by requiring the
// chain's top certificate to be byte for byte one of the given roots. That holds everywhere: with
// only the given roots as anchors the top is one of them, and a chain ending anywhere else (a
// system root, an unknown issuer) is refused.
Result<Trust> make_trust(std::string_view pem) {
    auto roots = parse_roots(pem);
    if (!roots) return fail(std::move(roots.error()));
    // The Windows 8 form first, then the Windows 7 one, then one without exclusive roots.
    const DWORD sizes[] = {sizeof(CERT_CHAIN_ENGINE_CONFIG), offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags),
                           offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot)};
    std::optional<Error> first_error;
    for (DWORD size : sizes) {
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = size;
        if (size > offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot)) config.hExclusiveRoot = roots->get();
        HCERTCHAINENGINE engine = nullptr;
        if (CertCreateCertificateChainEngine(&config, &engine)) return Trust{std::move(*roots), Engine(engine)};
        if (!first_error) first_error = last_error("creating the chain engine");
    }
    return fail(std::move(*first_error));
}

bool is_given_root(HCERTSTORE roots, PCCERT_CONTEXT cert) {
    for (PCCERT_CONTEXT root = CertEnumCertificatesInStore(roots, nullptr); root;
         root = CertEnumCertificatesInStore(roots, root)) {
        if (root->cbCertEncoded == cert->cbCertEncoded &&
            std::memcmp(root->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0) {
            CertFreeCertificateContext(root);
            return true;
        }
    }
    return false;
}

// The certificate the server showed, or nothing before a TLS session exists (a proxy that
// answered CONNECT itself).
Result<Cert> server_certificate(HINTERNET request) {
    PCCERT_CONTEXT server_raw = nullptr;
    DWORD size = sizeof server_raw;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server_raw, &size) || !server_raw)
        return fail(last_error("reading the server's certificate"));
    return Cert(server_raw);
}

Result<void> check_server_certificate(const Cert& server, const Trust& trust, const std::wstring& host) {

    // The intermediates the server sent travel in its certificate's store; the roots are searched
    // too, for an engine that does not anchor in them (see make_trust).
    Store candidates(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!candidates || !CertAddStoreToCollection(candidates.get(), trust.roots.get(), 0, 0) ||
        (server->hCertStore && !CertAddStoreToCollection(candidates.get(), server->hCertStore, 0, 0)))
        return fail(last_error("collecting the server's certificates"));

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain_raw = nullptr;
    if (!CertGetCertificateChain(trust.engine.get(), server.get(), nullptr, candidates.get(), &para, 0, nullptr,
                                 &chain_raw))
        return fail(last_error("building the server's certificate chain"));
    Chain chain(chain_raw);

    std::wstring name = host;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return fail(last_error("checking the server's certificate"));
    if (status.dwError != 0)
        return fail(Error(error_text(status.dwError)).context("the server's certificate was rejected"));

    const CERT_SIMPLE_CHAIN* simple = chain->cChain ? chain->rgpChain[chain->cChain - 1] : nullptr;
    if (!simple || simple->cElement == 0 ||
        !is_given_root(trust.roots.get(), simple->rgpElement[simple->cElement - 1]->pCertContext))
        return fail("the server's certificate does not chain to a trusted root certificate");
    return {};
}

// ---- addresses --------------------------------------------------------------------------------

std::wstring_view scheme_of(std::wstring_view url) {
    std::size_t colon = url.find(L':');
    if (colon == std::wstring_view::npos || colon == 0) return {};
    for (wchar_t c : url.substr(0, colon)) {
        bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
                  c == L'-' || c == L'.';
        if (!ok) return {};
    }
    return url.substr(0, colon);
}

bool equals_ascii_nocase(std::wstring_view a, std::wstring_view b) {
    return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) {
        auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
        return lower(x) == lower(y);
    });
}

// A Location value resolved against the address it was answered for (relative references, dot
// segments), by the system's URL library.
Result<std::wstring> resolve_reference(const std::wstring& base, const std::wstring& ref) {
    std::wstring out(base.size() + ref.size() + 16, L'\0');
    DWORD size = static_cast<DWORD>(out.size());
    HRESULT hr = UrlCombineW(base.c_str(), ref.c_str(), out.data(), &size, 0);
    if (hr == E_POINTER) {
        // Too small: size now tells what is needed, the terminator included.
        out.resize(size);
        hr = UrlCombineW(base.c_str(), ref.c_str(), out.data(), &size, 0);
    }
    if (FAILED(hr)) return fail(Error(error_text(static_cast<DWORD>(hr))).context("resolving the redirect"));
    out.resize(size);
    return out;
}

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    // Path and query, without the fragment.
    std::wstring object;
};

Result<Target> parse_target(const std::wstring& url) {
    std::wstring_view scheme = scheme_of(url);
    if (!equals_ascii_nocase(scheme, L"https")) {
        return failf("refusing the \"{}\" scheme: only https is allowed",
                     narrow(scheme.empty() ? std::wstring_view(L"(none)") : scheme).value_or("?"));
    }
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return fail(last_error("reading the address"));
    Target t;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    if (parts.lpszUrlPath) t.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) t.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    t.object = t.object.substr(0, t.object.find(L'#'));
    if (t.object.empty()) t.object = L"/";
    if (t.host.empty()) return fail("the address has no host");
    return t;
}

// ---- the transfer -----------------------------------------------------------------------------

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : limit_(limit), end_(Clock::now() + limit) {}
    bool passed() const { return Clock::now() >= end_; }
    // What is left, rounded up and at least 1 ms: WinHTTP reads 0 as "no limit".
    int remaining_ms() const {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
    }
    Error timed_out() const { return Error(fmt::format("timed out after {} ms", limit_.count())); }
    Result<void> check() const {
        if (passed()) return fail(timed_out());
        return {};
    }
    // The error of a WinHTTP call that just failed. A wait cut short by the limit says so, whatever
    // code the system chose for it (Wine reports the socket's own time-out).
    Error failed_wait() const {
        DWORD code = GetLastError();
        Error e(error_text(code));
        if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || passed()) return std::move(e).context(timed_out().message());
        return e;
    }

private:
    std::chrono::milliseconds limit_;
    Clock::time_point end_;
};

// Every wait of the next step may take at most what is left of the overall limit.
Result<void> apply_deadline(HINTERNET request, const Deadline& deadline) {
    if (auto r = deadline.check(); !r) return r;
    int ms = deadline.remaining_ms();
    if (!WinHttpSetTimeouts(request, ms, ms, ms, ms)) return fail(last_error("setting the time limit"));
    DWORD response_ms = static_cast<DWORD>(ms);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms))
        return fail(last_error("setting the time limit"));
    return {};
}

Result<DWORD> status_code(HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(last_error("reading the status"));
    return status;
}

// A header's value, or nullopt when the answer has none.
Result<std::optional<std::wstring>> header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::nullopt;
    if (code != ERROR_INSUFFICIENT_BUFFER) return fail(Error(error_text(code)).context("reading the headers"));
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return fail(last_error("reading the headers"));
    value.resize(size / sizeof(wchar_t));
    return value;
}

// ---- proxies ----------------------------------------------------------------------------------

// Where the requests of one GET find their proxy. https_proxy and no_proxy, when set, decide;
// otherwise the system does: WinHTTP's automatic proxy where the system has it (Windows 8.1 and
// later), else the user's Internet settings (a fixed proxy with its bypass list, or a PAC script,
// named or found by WPAD), resolved for each address.
struct SessionProxy {
    ProxyEnvironment env;
    bool automatic = false;
    bool auto_detect = false;
    std::wstring auto_config_url, proxy, bypass;
};

// The user's Internet settings (WinHttpGetIEProxyConfigForCurrentUser), whose strings the caller
// frees with GlobalFree.
void read_user_settings(SessionProxy& p) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
    auto take = [](LPWSTR text, std::wstring& out) {
        if (!text) return;
        out = text;
        GlobalFree(text);
    };
    p.auto_detect = config.fAutoDetect;
    take(config.lpszAutoConfigUrl, p.auto_config_url);
    take(config.lpszProxy, p.proxy);
    take(config.lpszProxyBypass, p.bypass);
}

Result<Internet> open_session(const std::string& user_agent, SessionProxy& proxy) {
    const std::wstring agent = widen(user_agent);
    Internet session;
    if (proxy.env.proxy) {
        // WinHTTP applies no_proxy itself, to every hop.
        const std::wstring named = widen(proxy.env.proxy->address);
        const std::wstring bypass = widen(proxy.env.no_proxy ? winhttp_bypass_list(*proxy.env.no_proxy) : "");
        session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, named.c_str(),
                                  bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
    } else {
        session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
        proxy.automatic = session != nullptr;
        if (!session) {
            // A system older than the automatic proxy refuses the access type.
            session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
            read_user_settings(proxy);
        }
    }
    if (!session) return fail(last_error("opening a WinHTTP session"));
    // TLS 1.3 where the system has it; systems without it refuse the flag, and get 1.2 alone.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
            return fail(last_error("restricting the TLS versions"));
    }
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy))
        return fail(last_error("turning off automatic redirects"));
    return session;
}

// The proxy one request goes through, as far as it is known.
struct HopProxy {
    // How the texts name it; empty when the request goes direct.
    std::string label;
    // The sign-in written into https_proxy, offered with Basic.
    const EnvironmentProxy* sign_in = nullptr;
};

constexpr std::string_view system_proxy_label = "of the system settings";

Result<void> set_request_proxy(HINTERNET request, DWORD access, const wchar_t* name, const wchar_t* bypass) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = access;
    info.lpszProxy = const_cast<wchar_t*>(name);
    info.lpszProxyBypass = const_cast<wchar_t*>(bypass);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) return fail(last_error("setting the proxy"));
    return {};
}

// The PAC script's choice for the address, or nothing when there is no script or it fails.
std::optional<std::wstring> pac_proxy(HINTERNET session, const std::wstring& url, const SessionProxy& p) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!p.auto_config_url.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = p.auto_config_url.c_str();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // The script's server may ask for the user's sign-in too.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return std::nullopt;
    std::optional<std::wstring> proxy;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) proxy = std::wstring(info.lpszProxy);
    else proxy = std::wstring();
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    return proxy;
}

Result<HopProxy> route_request(HINTERNET session, HINTERNET request, const std::wstring& url, const std::wstring& host,
                               const SessionProxy& p) {
    // Whatever proxy answers, the user's own sign-in is offered for NTLM and Negotiate.
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon))
        return fail(last_error("allowing the default sign-in"));
    std::string narrow_host = narrow(host).value_or("");
    if (narrow_host.starts_with('[') && narrow_host.ends_with(']')) narrow_host = narrow_host.substr(1, narrow_host.size() - 2);
    const bool bypassed = p.env.no_proxy && bypasses_proxy(*p.env.no_proxy, narrow_host);
    // The session's own bypass list covers no_proxy here (see open_session).
    if (p.env.proxy) return bypassed ? HopProxy{} : HopProxy{p.env.proxy->address, &*p.env.proxy};
    if (bypassed) {
        if (auto r = set_request_proxy(request, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr); !r) return fail(std::move(r.error()));
        return HopProxy{};
    }
    if (p.automatic) return HopProxy{std::string(system_proxy_label)};
    if (p.auto_detect || !p.auto_config_url.empty()) {
        if (auto chosen = pac_proxy(session, url, p)) {
            if (chosen->empty()) return HopProxy{};
            if (auto r = set_request_proxy(request, WINHTTP_ACCESS_TYPE_NAMED_PROXY, chosen->c_str(), nullptr); !r)
                return fail(std::move(r.error()));
            return HopProxy{narrow(*chosen).value_or(std::string(system_proxy_label))};
        }
    }
    if (p.proxy.empty()) return HopProxy{};
    if (auto r = set_request_proxy(request, WINHTTP_ACCESS_TYPE_NAMED_PROXY, p.proxy.c_str(),
                                   p.bypass.empty() ? nullptr : p.bypass.c_str());
        !r)
        return fail(std::move(r.error()));
    return HopProxy{narrow(p.proxy).value_or(std::string(system_proxy_label))};
}

// Answers a proxy's 407 once per scheme: the user's own sign-in where the proxy takes NTLM or
// Negotiate, else a Basic sign-in that https_proxy spells out. False when there is nothing (more)
// to offer: the user is never asked.
bool offer_proxy_sign_in(HINTERNET request, const HopProxy& hop, bool& tried_default, bool& tried_basic) {
    DWORD supported = 0, first = 0, target = 0;
    if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target)) return false;
    for (DWORD scheme : {DWORD(WINHTTP_AUTH_SCHEME_NEGOTIATE), DWORD(WINHTTP_AUTH_SCHEME_NTLM)}) {
        if (!tried_default && (supported & scheme)) {
            tried_default = true;
            return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr);
        }
    }
    if (!tried_basic && (supported & WINHTTP_AUTH_SCHEME_BASIC) && hop.sign_in && hop.sign_in->user) {
        tried_basic = true;
        const std::wstring user = widen(*hop.sign_in->user), password = widen(hop.sign_in->password.value_or(""));
        return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                     password.c_str(), nullptr);
    }
    return false;
}

bool is_connect_failure(DWORD code) {
    return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
           code == ERROR_WINHTTP_TIMEOUT;
}

// One hop: the answer's status and, for a redirect, where it points. The request handle is kept
// open for reading the body.
struct Answer {
    Internet connection;
    Internet request;
    DWORD status = 0;
    std::optional<std::wstring> location;
};

Result<Answer> send_request(HINTERNET session, const std::wstring& url, const Trust& trust, const SessionProxy& proxy,
                            const Deadline& deadline) {
    auto target = parse_target(url);
    if (!target) return fail(std::move(target.error()));
    Answer a;
    a.connection.reset(WinHttpConnect(session, target->host.c_str(), target->port, 0));
    if (!a.connection) return fail(last_error());
    a.request.reset(WinHttpOpenRequest(a.connection.get(), L"GET", target->object.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!a.request) return fail(last_error());
    // The chain is checked by check_server_certificate against the given roots only.
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (!WinHttpSetOption(a.request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore))
        return fail(last_error("setting up the certificate check"));
    auto hop = route_request(session, a.request.get(), url, target->host, proxy);
    if (!hop) return fail(std::move(hop.error()));
    // A failure on the way names the proxy it went through.
    auto via = [&](Error e, DWORD code) {
        if (hop->label.empty() || hop->label == system_proxy_label) return e;
        return is_connect_failure(code) ? proxy_unreachable(std::move(e), hop->label) : through_proxy(std::move(e), hop->label);
    };
    bool tried_default = false, tried_basic = false;
    if (hop->sign_in && hop->sign_in->user) {
        // A sign-in written down for this proxy goes with the first CONNECT, as Basic: WinHTTP sends
        // Basic credentials set before the request right away.
        tried_basic = true;
        const std::wstring user = widen(*hop->sign_in->user), password = widen(hop->sign_in->password.value_or(""));
        if (!WinHttpSetCredentials(a.request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                   password.c_str(), nullptr))
            return fail(last_error("setting the proxy sign-in"));
    }
    for (;;) {
        if (auto r = apply_deadline(a.request.get(), deadline); !r) return fail(std::move(r.error()));
        if (!WinHttpSendRequest(a.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            DWORD code = GetLastError();
            return fail(via(deadline.failed_wait(), code));
        }
        // No certificate: the proxy answered CONNECT itself (a sign-in asked for, a refusal).
        auto certificate = server_certificate(a.request.get());
        if (certificate) {
            if (auto r = check_server_certificate(*certificate, trust, target->host); !r) return fail(via(std::move(r.error()), 0));
        } else if (hop->label.empty()) {
            return fail(std::move(certificate.error()));
        }
        if (auto r = apply_deadline(a.request.get(), deadline); !r) return fail(std::move(r.error()));
        if (!WinHttpReceiveResponse(a.request.get(), nullptr)) {
            DWORD code = GetLastError();
            return fail(via(deadline.failed_wait(), code));
        }
        auto status = status_code(a.request.get());
        if (!status) return fail(std::move(status.error()));
        if (!certificate) {
            if (*status == HTTP_STATUS_PROXY_AUTH_REQ && offer_proxy_sign_in(a.request.get(), *hop, tried_default, tried_basic))
                continue;
            return fail(proxy_refused(hop->label, *status));
        }
        a.status = *status;
        break;
    }
    if (a.status >= 300 && a.status <= 399) {
        auto location = header(a.request.get(), WINHTTP_QUERY_LOCATION);
        if (!location) return fail(std::move(location.error()));
        a.location = std::move(*location);
    }
    return a;
}

// Reads a 2xx body into the reader. Its end must be proven: WinHTTP ends a body quietly when the
// connection closes, whether the server closed TLS cleanly or the connection was cut, and gives no
// way to tell the two apart. So a body is accepted only with a length, which must be reached, or
// in chunks, whose last one WinHTTP insists on; a body that only the close would end is refused
// before it is read.
std::optional<HttpsGetFailure> read_body(HINTERNET request, const Deadline& deadline, BodyReader& body) {
    auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length) return body.failed(std::move(length.error()));
    auto encoding = header(request, WINHTTP_QUERY_TRANSFER_ENCODING);
    if (!encoding) return body.failed(std::move(encoding.error()));
    const bool chunked = *encoding && equals_ascii_nocase(widen(trim_unicode(narrow(**encoding).value_or(""))),
                                                          L"chunked");
    std::optional<std::uint64_t> expected;
    if (*length && !chunked) {
        std::string text(trim_unicode(narrow(**length).value_or("")));
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty())
            return body.failed(Error(fmt::format("unreadable Content-Length \"{}\"", text)));
        if (!body.check_announced(n)) return body.failure();
        expected = n;
    }
    if (!expected && !chunked) return body.unproven_end();

    std::vector<char> buffer(64 * 1024);
    std::uint64_t received = 0;
    for (;;) {
        if (auto r = apply_deadline(request, deadline); !r) return body.failed(std::move(r.error()));
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return body.failed(deadline.failed_wait());
        if (got == 0) break;
        received += got;
        if (!body.take(std::string_view(buffer.data(), got))) return body.failure();
    }
    // WinHTTP ends the body quietly when the server closes early; a short body is still a failure.
    if (expected && received != *expected)
        return body.failed(Error(fmt::format("the connection closed after {} of {} bytes", received, *expected)));
    return std::nullopt;
}

} // namespace
} // namespace win::winhttp

void init_https_get() {}

HttpsGetResult<> https_get(const std::string& url, const HttpsGetOptions& options, const HttpsBodySink& sink) {
    using namespace win::winhttp;
    Deadline deadline(options.time_limit);
    auto trust = make_trust(options.root_certificates);
    if (!trust) return fail_get(setup_failure(std::move(trust.error())));
    SessionProxy proxy;
    auto env = read_proxy_environment();
    if (!env) return fail_get(setup_failure(std::move(env.error())));
    proxy.env = std::move(*env);
    auto session = open_session(options.user_agent, proxy);
    if (!session) return fail_get(setup_failure(std::move(session.error())));

    std::wstring current = win::widen(url);
    for (int redirects = 0;; ++redirects) {
        auto answer = send_request(session->get(), current, *trust, proxy, deadline);
        if (!answer) return fail_get(get_failure(std::move(answer.error()), url));
        if (answer->status >= 200 && answer->status <= 299) {
            BodyReader body(url, options.size_limit, sink);
            if (auto failure = read_body(answer->request.get(), deadline, body)) return fail_get(std::move(*failure));
            return {};
        }
        if (!answer->location || answer->location->empty()) return fail_get(status_failure(answer->status, url));
        if (redirects >= options.max_redirects)
            return fail_get(get_failure(Error(fmt::format("more than {} redirects", options.max_redirects)), url));
        auto next = resolve_reference(current, *answer->location);
        if (!next) return fail_get(get_failure(std::move(next.error()), url));
        current = std::move(*next);
    }
}

} // namespace brindle::platform
