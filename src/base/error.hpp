#pragma once
// Failures as values. An Error is a chain of messages, outermost first: each layer
// that knows something about the failure wraps it with a short context text.
//   fmt::format("{}", e)   -> the outermost message
//   fmt::format("{:#}", e) -> every message joined by ": "

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brindle {

class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }
    // A failure of a kind its callers tell apart by the code (see code()).
    Error(std::string message, std::error_code code) : Error(std::move(message)) { code_ = code; }

    // An operating-system error carrying the system's own text (defined by the platform layer,
    // which knows that text).
    static Error os(std::error_code code);
    static Error os(std::error_code code, std::string context) {
        return os(code).context(std::move(context));
    }
    // errno on POSIX, GetLastError() on Windows, captured right now.
    static Error last_os_error();

    // Wraps this error in an outer context text.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

    // The outermost message (plain form).
    const std::string& message() const { return chain_.front(); }
    // All messages joined by ": " (chain form).
    std::string chain() const;
    const std::vector<std::string>& messages() const { return chain_; }
    // The code at the root of the chain, when there is one: an OS error, or a kind of failure
    // named by the layer that found it.
    const std::optional<std::error_code>& code() const { return code_; }

private:
    std::vector<std::string> chain_;
    std::optional<std::error_code> code_;
};

// A std::expected that must not be dropped: libstdc++ 12 does not mark std::expected
// [[nodiscard]], and a failure nobody looks at is a failure nobody reports.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    using Base::operator=;
    Result() = default;
    Result(const Base& r) : Base(r) {}
    Result(Base&& r) : Base(std::move(r)) {}
};

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Adds a context text to the error of a result; the text is only built on failure.
template <class T, class F>
    requires std::invocable<F>
Result<T> with_context(Result<T>&& r, F&& make_context) {
    if (r) return std::move(r);
    return std::unexpected(std::move(r.error()).context(std::forward<F>(make_context)()));
}
template <class T>
Result<T> with_context(Result<T>&& r, std::string context) {
    if (r) return std::move(r);
    return std::unexpected(std::move(r.error()).context(std::move(context)));
}

} // namespace brindle

template <>
struct fmt::formatter<brindle::Error> {
    bool alternate = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for brindle::Error");
        return it;
    }
    template <class Ctx>
    auto format(const brindle::Error& e, Ctx& ctx) const {
        if (alternate) return fmt::format_to(ctx.out(), "{}", e.chain());
        return fmt::format_to(ctx.out(), "{}", e.message());
    }
};
