#pragma once
// Reading JSON text that comes from the page: like nlohmann's parser, but an object that names
// a key twice is an error rather than "last one wins".

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace brindle::shell {

// Objects keep their keys in insertion order, so results reach the page exactly as built.
using Json = nlohmann::ordered_json;

// Fails with the reader's message: a syntax error's text, "duplicate key `name`", or "nested
// deeper than 256 levels" (checked before anything is decoded).
Result<Json> read_json(std::string_view text);

// The JSON type name used in error texts: "null", "boolean", "number", "string", "array", "object".
const char* json_type_name(const Json& j);

} // namespace brindle::shell
