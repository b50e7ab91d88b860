// The completion marker's file text for any pins (the input cut at NUL bytes: commit, branch,
// the completion time): it reads back as the same object.

#include <cstring>

#include "base/text.hpp"
#include "bootstrap/marker.hpp"
#include "fuzz/oracle.hpp"

using namespace brindle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split_nul(fuzz::as_text(data, size));
    auto pin = [&](std::size_t i) -> std::optional<std::string> {
        if (i >= parts.size() || parts[i] == "-") return std::nullopt;
        return std::string(parts[i]);
    };
    std::uint64_t completed_at = 0;
    if (parts.size() > 2) std::memcpy(&completed_at, parts[2].data(), std::min(parts[2].size(), sizeof completed_at));

    auto content = bootstrap::bootstrap_marker_content(completed_at, pin(0), pin(1));
    auto text = bootstrap::marker_file_text(content);
    fuzz::require(text.ends_with("}\n"), "the marker ends with a line feed");
    auto back = fuzz::require_json(text, "the marker is JSON");
    bool exact = (!pin(0) || is_valid_utf8(*pin(0))) && (!pin(1) || is_valid_utf8(*pin(1)));
    if (exact) fuzz::require(back == content, "the marker reads back as written", text);
    fuzz::require(back["completedAtUnix"] == completed_at && back["schemaVersion"] == 1, "the fixed fields read back");
    fuzz::require(bootstrap::marker_file_text(back) == text || !exact, "the file text is canonical");
    return 0;
}
