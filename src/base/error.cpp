/*
 * Builds the chain form of an Error: every message, outermost first, joined by ": ".
 */
#include "base/error.hpp"

namespace brindle {

std::string Error::chain() const {
    std::string out;
    for (const auto& m : chain_) {
        if (!out.empty()) out += ": ";
        out += m;
    }
    return out;
}

} // namespace brindle
