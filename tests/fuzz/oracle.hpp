#pragma once
// What every fuzz target checks beyond "no crash": a broken promise aborts with a message, so
// libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle::fuzz {

[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "broken promise: %.*s\n%.*s\n", int(what.size()), what.data(), int(detail.size()),
                 detail.data());
    std::abort();
}

inline void require(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) broken(what, detail);
}

// Text handed to the page or written to a file must be one complete JSON value.
inline nlohmann::json require_json(std::string_view text, std::string_view what) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) broken(what, text.substr(0, 2000));
    return j;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes: several short texts from one input.
inline std::vector<std::string_view> split_nul(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto nul = text.find('\0');
        parts.push_back(text.substr(0, nul));
        if (nul == std::string_view::npos) return parts;
        text.remove_prefix(nul + 1);
    }
}


} // namespace brindle::fuzz
