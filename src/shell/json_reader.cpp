/*
 * Parses JSON text into an insertion-ordered value, failing on input nested too deeply (checked
 * before parsing) and on any object that repeats a key, and names a value's JSON type for error
 * texts.
 */
#include "shell/json_reader.hpp"

#include <set>
#include <string>
#include <vector>

#include "base/json_depth.hpp"

namespace brindle::shell {

Result<Json> read_json(std::string_view text) {
    if (json_nests_deeper_than(text)) return failf("nested deeper than {} levels", max_json_depth);
    // Keys seen per open object, innermost last.
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    // Runs on each parse event: a stack of key sets, one per open object, lets a key repeat across
    // sibling or nested objects but not within one. Returning true keeps every value.
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open.emplace_back(); break;
        case Json::parse_event_t::object_end: open.pop_back(); break;
        case Json::parse_event_t::key:
            // Only the first repeat is recorded; parsing goes on, so a later syntax error still
            // surfaces through the exception.
            if (!open.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default: break;
        }
        return true;
    };
    try {
        Json j = Json::parse(text.begin(), text.end(), callback);
        if (!duplicate.empty()) return failf("duplicate key `{}`", duplicate);
        return j;
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

const char* json_type_name(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    // All three numeric kinds report as "number".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
    }
}

} // namespace brindle::shell
