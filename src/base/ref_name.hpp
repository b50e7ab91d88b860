#pragma once
// Branch names as git accepts them (its ref-name rules, as `git check-ref-format --branch`
// applies them). A name that breaks them is refused before it reaches a script, a command
// line or a stored file: there it could read as an option or name something else.

#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// Why git would refuse the text as a branch name, or nothing when it is a valid one.
std::optional<std::string> branch_name_fault(std::string_view name);

} // namespace brindle
