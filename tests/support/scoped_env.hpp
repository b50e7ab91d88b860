/*
 * Changes environment variables for a test and restores them when the ScopedEnv is destroyed. Each
 * set first saves the variable's current value, or its absence, and then applies the new one. The
 * destructor replays the saved list in reverse, so the variable ends with the value it had before
 * the first set. On Windows, names and values pass through wide-character calls as UTF-8 converted
 * to UTF-16; elsewhere getenv, setenv and unsetenv are used.
 */
#pragma once
// Sets or unsets environment variables for the length of a test, restoring them afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace brindle::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        // Example: A is unset, then set("A","1") and set("A","2") save [(A, none), (A, "1")].
        // Applying them in reverse restores "1" and then unsets A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }

    // nullopt unsets the variable. Values are raw bytes (UTF-8 on Windows).
    ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
        saved_.emplace_back(name, current(name));
        apply(name, value);
        return *this;
    }

private:
    static std::optional<std::string> current(const std::string& name);
    static void apply(const std::string& name, const std::optional<std::string>& value);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

#ifdef _WIN32
// The conversion takes two passes, the first to learn the UTF-16 length and the second to fill a
// buffer of exactly that size.
inline std::wstring widen_env(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
inline std::optional<std::string> ScopedEnv::current(const std::string& name) {
    std::wstring wname = widen_env(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    // The first call reports the buffer size needed, including the terminating null; zero is
    // treated as the variable being unset.
    if (n == 0) return std::nullopt;
    std::wstring w(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), w.data(), n);
    // The second call returns the length without the null, so this resize drops it.
    w.resize(n);
    int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), m, nullptr, nullptr);
    return s;
}
inline void ScopedEnv::apply(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(widen_env(name).c_str(), value ? widen_env(*value).c_str() : nullptr);
}
#else
inline std::optional<std::string> ScopedEnv::current(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}
inline void ScopedEnv::apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
#endif

} // namespace brindle::test
