#pragma once
// Which targets the page may hand to the system opener.

#include <string_view>

namespace brindle::shell {

// The targets the page may hand to the system opener: a mail link, telephone link or web
// address: "mailto:", "tel:", "http://" or "https://", then a word character, then at least one
// more character (not a line break).
bool open_target_allowed(std::string_view target);

} // namespace brindle::shell
