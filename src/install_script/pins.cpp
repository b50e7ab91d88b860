/*
 * Reads the commit and branch pins compiled into the program and checks pins before they choose or
 * name a script. check_pins drops blank pins and rejects malformed ones. is_git_sha is the shared
 * test for a commit. short_ref trims a long SHA for display.
 */
#include "install_script/pins.hpp"

#include <fmt/format.h>

#include "base/ref_name.hpp"
#include "base/text.hpp"
#include "install_script/build_settings.hpp"

namespace brindle::install_script {

// Each of the two names gives a value only when its macro was defined at build time; any other
// name gives nothing.
std::optional<std::string> build_pin(std::string_view name) {
    if (name == "BUILD_PIN_COMMIT") {
#ifdef BRINDLE_BUILD_PIN_COMMIT
        return std::string(BRINDLE_BUILD_PIN_COMMIT);
#else
        return std::nullopt;
#endif
    }
    if (name == "BUILD_PIN_BRANCH") {
#ifdef BRINDLE_BUILD_PIN_BRANCH
        return std::string(BRINDLE_BUILD_PIN_BRANCH);
#else
        return std::nullopt;
#endif
    }
    return std::nullopt;
}

bool is_git_sha(std::string_view text) {
    // The length must be 7 to 40: "abc1234" (7) passes and "abc123" (6) fails. Case is not
    // checked, so "ABC1234" passes too.
    if (text.size() < 7 || text.size() > 40) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

Result<Pins> check_pins(const std::optional<std::string>& commit_pin, const std::optional<std::string>& branch_pin) {
    Pins pins;
    // A blank pin is dropped rather than refused, so pins.commit stays empty.
    if (commit_pin && !is_blank(*commit_pin)) {
        if (!is_git_sha(*commit_pin)) return failf("install script pin commit `{}` is not a valid git SHA", *commit_pin);
        pins.commit = commit_pin;
    }
    if (branch_pin && !is_blank(*branch_pin)) {
        if (auto fault = branch_name_fault(*branch_pin))
            return failf("install script pin branch {} is not a valid branch name: {}", debug_quote(*branch_pin),
                         *fault);
        pins.branch = branch_pin;
    }
    return pins;
}

std::string_view short_ref(std::string_view text) {
    // A 40-digit SHA shows as its first 12 digits. A long branch name is returned whole because it
    // is not all hex.
    if (is_git_sha(text) && text.size() > 12) return text.substr(0, 12);
    return text;
}

} // namespace brindle::install_script
