#pragma once
// What the install script prints: its manifest of stages and one result frame per stage.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle::powershell {

enum class OutputStream { Stdout, Stderr };

// Receives each line of the script's output as it is shown (a long line cut), without its line
// terminator.
using ScriptLineHandler = std::function<void(OutputStream stream, std::string_view line)>;

struct StageInfo {
    std::string name;
    std::string title;
    std::string category;
    bool needs_user_input = false;

    bool operator==(const StageInfo&) const = default;
};

struct Manifest {
    std::vector<StageInfo> stages;
    std::optional<std::uint32_t> protocol_version;

    bool operator==(const Manifest&) const = default;
};

struct StageResultPayload {
    std::string stage;
    bool ok = false;
    bool skipped = false;
    std::optional<std::string> reason;
    nlohmann::json data; // null when absent

    bool operator==(const StageResultPayload&) const = default;
};

} // namespace brindle::powershell
