#pragma once
// The payload of every event on the "bootstrap" channel, shared by install and update mode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "powershell/protocol_types.hpp"

namespace brindle::bootstrap {

inline constexpr std::string_view bootstrap_channel = "bootstrap";

enum class StageState { Running, Succeeded, Skipped, Failed };
// "running", "succeeded", "skipped", "failed"
std::string_view wire_form(StageState s);
// "Running", "Succeeded", "Skipped", "Failed"
std::string_view log_form(StageState s);

std::string_view wire_form(powershell::OutputStream s);

struct ManifestEvent {
    std::vector<powershell::StageInfo> stages;
    std::optional<std::uint32_t> protocol_version;
};
struct StageEvent {
    std::string name;
    StageState state;
    std::optional<std::uint64_t> duration_ms;
    std::optional<powershell::StageResultPayload> result;
    std::optional<std::string> error;
};
struct LogEvent {
    std::optional<std::string> stage;
    std::string line;
    powershell::OutputStream stream = powershell::OutputStream::Stdout;
};
struct CompleteEvent {
    std::string install_root;
    std::optional<nlohmann::json> marker; // the completion marker object; null for update mode
};
struct FailedEvent {
    std::optional<std::string> stage;
    std::string error;
};

using BootstrapEvent = std::variant<ManifestEvent, StageEvent, LogEvent, CompleteEvent, FailedEvent>;

// The compact JSON form: "type" first, then the variant's keys in their fixed order.
std::string to_json(const BootstrapEvent& event);

// Logs the event (log events are logged by their sender) and sends it on "bootstrap". A
// failure to send is logged as a warning and otherwise ignored.
void emit_bootstrap_event(AppHandle& app, const BootstrapEvent& event);

// The install script's output lines as log events labelled with the stage (when given).
powershell::ScriptLineHandler script_lines_as_events(AppHandle& app, std::optional<std::string> stage);

// Sends an event on "bootstrap" without the event records; a failure is logged with the given
// message ("failed to emit update event" for update mode).
void send_event(AppHandle& app, const BootstrapEvent& event, std::string_view target, std::string_view failure_message);

} // namespace brindle::bootstrap
