#pragma once
// Which of the two runs this process is for, and its names in the log and on the wire.

#include <string_view>

namespace brindle::app {

enum class RunMode { Install, Update };

// "Install" / "Update"
constexpr std::string_view log_form(RunMode m) { return m == RunMode::Update ? "Update" : "Install"; }
// "install" / "update" (the answer of get_mode)
constexpr std::string_view wire_form(RunMode m) { return m == RunMode::Update ? "update" : "install"; }

} // namespace brindle::app
