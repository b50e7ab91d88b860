#include "bootstrap/record.hpp"

#include "base/json_text.hpp"

namespace brindle {

namespace {
void optional_string(std::string& out, const std::optional<std::string>& s) {
    if (s)
        append_json_string(out, *s);
    else
        out += "null";
}
} // namespace

std::string BootstrapStatus::to_json() const {
    std::string out = R"({"running":)";
    out += running ? "true" : "false";
    out += R"(,"completed":)";
    out += completed ? "true" : "false";
    out += R"(,"install_root":)";
    optional_string(out, install_root);
    out += R"(,"last_error":)";
    optional_string(out, last_error);
    out += '}';
    return out;
}

} // namespace brindle
