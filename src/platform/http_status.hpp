#pragma once
// HTTP status codes as people read them: "404 Not Found".

#include <optional>
#include <string>
#include <string_view>

namespace brindle::platform {

// The standard reason phrase of a status code, when it has one.
std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

} // namespace brindle::platform
