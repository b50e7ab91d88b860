/*
 * Reads the start_bootstrap argument object from decoded JSON. It checks the type of each known
 * key and stops at the first bad one, naming that key in the message.
 */
#include "bootstrap/args.hpp"

#include "shell/json_reader.hpp"

namespace brindle::bootstrap {

namespace {

Result<std::optional<std::string>> optional_text(const shell::Json& j, const char* key) {
    auto it = j.find(key);
    // A missing key and an explicit null both give an empty optional; any other non-string is
    // refused, with its JSON type named.
    if (it == j.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return failf("`{}`: expected a string or null, found {}", key, shell::json_type_name(*it));
    return std::optional<std::string>(it->get<std::string>());
}

} // namespace

Result<StartBootstrapArgs> StartBootstrapArgs::from_json(const shell::Json& j) {
    if (!j.is_object()) return failf("expected an object, found {}", shell::json_type_name(j));
    StartBootstrapArgs a;
    auto commit = optional_text(j, "commit");
    if (!commit) return fail(std::move(commit.error()));
    auto branch = optional_text(j, "branch");
    if (!branch) return fail(std::move(branch.error()));
    auto home = optional_text(j, "tallow_home");
    if (!home) return fail(std::move(home.error()));
    // Unlike the text keys, include_desktop has no null form: when absent it keeps its default of
    // true, and null or any other non-boolean fails.
    if (auto it = j.find("include_desktop"); it != j.end()) {
        if (!it->is_boolean())
            return failf("`include_desktop`: expected a boolean, found {}", shell::json_type_name(*it));
        a.include_desktop = it->get<bool>();
    }
    // Fields are moved into the result only after every check has passed.
    a.commit = std::move(*commit);
    a.branch = std::move(*branch);
    a.tallow_home = std::move(*home);
    return a;
}

Result<StartBootstrapArgs> StartBootstrapArgs::parse(std::string_view text) {
    auto j = shell::read_json(text);
    if (!j) return fail(std::move(j.error()));
    return from_json(*j);
}

} // namespace brindle::bootstrap
