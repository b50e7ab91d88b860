#pragma once
// The build-time pins and the rules for reading a pin as a git ref.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brindle::install_script {

// The value the program was built with for "BUILD_PIN_COMMIT" or "BUILD_PIN_BRANCH"; nothing
// for a pin built without a value and for any other name.
std::optional<std::string> build_pin(std::string_view name);

// 7 to 40 ASCII hexadecimal digits.
bool is_git_sha(std::string_view text);

struct Pins {
    std::optional<std::string> commit;
    std::optional<std::string> branch;
};

// The pins as they may be handed on: a blank pin counts as none; a commit pin must be a git SHA
// and a branch pin a valid branch name, else the error names the pin and what is wrong with it.
// A pin that fails never reaches a script or a stored file.
Result<Pins> check_pins(const std::optional<std::string>& commit_pin, const std::optional<std::string>& branch_pin);

// A SHA longer than 12 characters shortened to its first 12; any other text unchanged.
std::string_view short_ref(std::string_view text);

} // namespace brindle::install_script
