#pragma once
// Named fields of a log record, rendered when the record is made.

#include <concepts>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"

namespace brindle::log {

struct Field {
    std::string_view name;
    std::string value;

    template <class B>
        requires std::same_as<B, bool>
    Field(std::string_view n, B b) : name(n), value(b ? "true" : "false") {}

    template <class I>
        requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
    Field(std::string_view n, I i) : name(n), value(fmt::format("{}", i)) {}

    // A value in display form: it stands bare.
    static Field display(std::string_view n, std::string_view text) { return Field(n, std::string(text)); }
    // A text in debug form: double quotes with escapes.
    static Field debug(std::string_view n, std::string_view text) { return Field(n, debug_quote(text)); }
    // An already rendered value.
    static Field raw(std::string_view n, std::string rendered) { return Field(n, std::move(rendered)); }

private:
    Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
};

} // namespace brindle::log
