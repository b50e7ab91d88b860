#pragma once
// Root certificates given as PEM text: split into their blocks and read, for the subjects that
// tell an administrator which roots a program trusts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace brindle::platform {

// The "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" blocks of a PEM text, each with
// its two lines; text between blocks is ignored. A block without its end line is an error.
Result<std::vector<std::string_view>> pem_certificate_blocks(std::string_view pem);

// The subject of each certificate of a PEM text, in order ("CN=..., O=..." in the system's own
// rendering). A block that does not hold a readable certificate is an error naming its number, and
// so is a text without any block.
Result<std::vector<std::string>> certificate_subjects(std::string_view pem);

// The subject of the certificate of one block, or nothing when the block holds none.
std::optional<std::string> pem_block_subject(std::string_view block);

} // namespace brindle::platform
