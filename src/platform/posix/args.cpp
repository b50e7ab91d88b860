#include "platform/args.hpp"

#include "base/text.hpp"

namespace brindle::platform {

std::vector<std::optional<std::string>> command_line_args(int argc, char** argv) {
    std::vector<std::optional<std::string>> out;
    for (int i = 1; i < argc; ++i) {
        std::string a(argv[i]);
        if (is_valid_utf8(a))
            out.emplace_back(std::move(a));
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

} // namespace brindle::platform
