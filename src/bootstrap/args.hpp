#pragma once
// The argument object of start_bootstrap.

#include <optional>
#include <string>
#include <string_view>

#include "shell/json_reader.hpp"

#include "base/error.hpp"

namespace brindle::bootstrap {

struct StartBootstrapArgs {
    std::optional<std::string> commit;
    std::optional<std::string> branch;
    bool include_desktop = true;
    std::optional<std::string> tallow_home;

    // Keys other than the four are ignored; `include_desktop` may be absent but not null.
    static Result<StartBootstrapArgs> from_json(const shell::Json& j);
    // Reads JSON text; a key given twice is an error.
    static Result<StartBootstrapArgs> parse(std::string_view text);
};

} // namespace brindle::bootstrap
