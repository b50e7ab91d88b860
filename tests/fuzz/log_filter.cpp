// BRINDLE_BOOTSTRAP_LOG as a user may set it.

#include "fuzz/oracle.hpp"
#include "log/filter.hpp"

using namespace brindle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    auto strict = log::Filter::parse(text);
    auto filter = log::Filter::from_env_value(std::string(text));
    if (strict) {
        fuzz::require(strict->directives().size() == filter.directives().size(), "a valid value is used as it is",
                      text);
        // A directive lets its own level through for its own target unless a longer one decides.
        const auto& ds = filter.directives();
        for (std::size_t i = 1; i < ds.size(); ++i)
            fuzz::require(ds[i - 1].target.size() >= ds[i].target.size(), "the most specific directive comes first");
    } else if (!text.empty()) {
        // Anything that does not parse falls back to "info".
        fuzz::require(filter.allows(log::Level::Info, "brindle_bootstrap_lib") &&
                          !filter.allows(log::Level::Debug, "brindle_bootstrap_lib"),
                      "an invalid value means info", text);
    }
    for (auto target : {"bootstrap.log", "brindle_bootstrap_lib::update", ""})
        (void)filter.allows(log::Level::Trace, target);
    return 0;
}
