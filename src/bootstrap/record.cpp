/*
 * Serializes a status snapshot to JSON by hand, with fixed key names and order, writing absent
 * strings as null.
 */
#include "bootstrap/record.hpp"

#include "base/json_text.hpp"

namespace brindle::bootstrap {

std::string BootstrapStatus::to_json() const {
    std::string out = R"({"running":)";
    out += running ? "true" : "false";
    out += R"(,"completed":)";
    out += completed ? "true" : "false";
    out += R"(,"install_root":)";
    append_json_string_or_null(out, install_root);
    out += R"(,"last_error":)";
    append_json_string_or_null(out, last_error);
    out += '}';
    return out;
}

} // namespace brindle::bootstrap
