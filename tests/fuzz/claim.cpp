// The update claim marker as another updater or the product's CLI may have left it.

#include <fmt/format.h>

#include "fuzz/oracle.hpp"
#include "update/claim.hpp"

using namespace brindle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    update::MarkerContent content = update::parse_marker(text);
    (void)update::format_age(content.claimed_at);
    if (content.pid) {
        // What a claim holder writes reads back as the same claim.
        auto again = update::parse_marker(fmt::format("{}\n{}", *content.pid, content.claimed_at));
        fuzz::require(again.pid == content.pid && again.claimed_at == content.claimed_at, "a claim round-trips",
                      text);
    }
    return 0;
}
