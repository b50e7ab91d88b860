/*
 * Implements the WebView2 environment-options and custom-scheme-registration COM interfaces as
 * reference-counted objects that hold plain strings and flags. Getters hand out CoTaskMemAlloc
 * copies that the caller must free, and setters copy the caller's data in. Scheme registrations
 * are held through Com pointers, so the options object keeps each one alive.
 * make_environment_options builds the options with one registration object per SchemeRegistration.
 */
#include "shell/win/environment_options.hpp"

#include <cstring>

namespace brindle::shell::win {

LPWSTR co_task_string(const std::wstring& s) {
    // The terminator is copied too, so a three-character string takes four wchar_t. The result is
    // null when the allocation fails.
    auto bytes = (s.size() + 1) * sizeof(wchar_t);
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (p) std::memcpy(p, s.c_str(), bytes);
    return p;
}

namespace {

HRESULT get_string(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_task_string(s);
    // An allocation failure is reported as E_OUTOFMEMORY rather than as a null string with S_OK.
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT put_string(std::wstring& s, LPCWSTR value) {
    // A null value is stored as the empty string.
    s = value ? value : L"";
    return S_OK;
}

class CustomScheme final
    : public ComObject<Iface<BRINDLE_COM(ICoreWebView2CustomSchemeRegistration)>> {
public:
    explicit CustomScheme(SchemeRegistration r) : r_(std::move(r)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return get_string(r_.scheme, name); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return get_bool(treat_as_secure_, value); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override { return treat_as_secure_ = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return get_bool(has_authority_, value); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override { return has_authority_ = value, S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (!count || !origins) return E_POINTER;
        const auto& list = r_.allowed_origins;
        *count = 0;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * (list.size() + 1)));
        if (!*origins) return E_OUTOFMEMORY;
        for (const auto& o : list) (*origins)[(*count)++] = co_task_string(o);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        // Each string is copied into the registration; a count of zero leaves the list empty.
        r_.allowed_origins.assign(origins, origins + count);
        return S_OK;
    }

private:
    static HRESULT get_bool(BOOL v, BOOL* out) {
        if (!out) return E_POINTER;
        *out = v;
        return S_OK;
    }
    SchemeRegistration r_;
    // Both flags start TRUE until a put_ call changes them.
    BOOL treat_as_secure_ = TRUE;
    BOOL has_authority_ = TRUE;
};

class EnvironmentOptions final
    : public ComObject<Iface<BRINDLE_COM(ICoreWebView2EnvironmentOptions)>,
                       Iface<BRINDLE_COM(ICoreWebView2EnvironmentOptions4)>> {
public:
    EnvironmentOptions(std::wstring target_version, std::vector<SchemeRegistration> schemes)
        : target_version_(std::move(target_version)) {
        // adopt takes the new object's initial reference, so the vector holds exactly one
        // reference to each registration.
        for (auto& s : schemes) schemes_.push_back(Com<ICoreWebView2CustomSchemeRegistration>::adopt(new CustomScheme(std::move(s))));
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return get_string(arguments_, v); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return put_string(arguments_, v); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return get_string(language_, v); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return put_string(language_, v); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return get_string(target_version_, v); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return put_string(target_version_, v); }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
        if (!v) return E_POINTER;
        *v = sso_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override { return sso_ = v, S_OK; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           ICoreWebView2CustomSchemeRegistration*** out) override {
        if (!count || !out) return E_POINTER;
        *count = 0;
        *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*) * (schemes_.size() + 1)));
        if (!*out) return E_OUTOFMEMORY;
        for (const auto& s : schemes_) {
            // Each pointer handed out carries its own reference, which the caller releases as well
            // as freeing the array.
            s->AddRef();
            (*out)[(*count)++] = s.get();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                           ICoreWebView2CustomSchemeRegistration** list) override {
        schemes_.clear();
        // The Com constructor adds a reference, so the options keep each registration alive while
        // the caller keeps its own.
        for (UINT32 i = 0; i < count; ++i) schemes_.emplace_back(list[i]);
        return S_OK;
    }

private:
    std::wstring arguments_, language_, target_version_;
    BOOL sso_ = FALSE;
    std::vector<Com<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

} // namespace

Com<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring target_version,
                                                              std::vector<SchemeRegistration> schemes) {
    // The caller receives the object's only reference. Querying it for the Options4 interface
    // succeeds because both interfaces are listed in the ComObject base.
    return Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(std::move(target_version), std::move(schemes)));
}

} // namespace brindle::shell::win
