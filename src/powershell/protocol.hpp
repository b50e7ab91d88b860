#pragma once
// What the install script is asked and how its answers are found among its output lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "powershell/protocol_types.hpp"
#include "powershell/script_kind.hpp"

namespace brindle::powershell {

inline constexpr std::string_view manifest_stage_label = "__manifest__";

// "-Manifest", the pins, "-IncludeDesktop" when the desktop is wanted.
std::vector<std::string> manifest_args(const std::optional<std::string>& commit_pin,
                                       const std::optional<std::string>& branch_pin, bool include_desktop);
// "-Stage" <name> "-NonInteractive" "-Json", the pins, "-IncludeDesktop" when wanted.
std::vector<std::string> stage_args(std::string_view stage, const std::optional<std::string>& commit_pin,
                                    const std::optional<std::string>& branch_pin, bool include_desktop);

// One stdout line (without its LF) read as a manifest: nothing unless it is a complete one.
std::optional<Manifest> manifest_in_line(std::string_view line);
// One stdout line (without its LF) read as the result frame of the stage that was run: nothing
// unless it is a complete frame whose "stage" is that stage's name.
std::optional<StageResultPayload> frame_in_line(std::string_view line, std::string_view stage);

// The first line of a stdout text that is a complete manifest.
std::optional<Manifest> parse_manifest(std::string_view stdout_text);
// The first line of a stdout text that is the stage's complete result frame.
std::optional<StageResultPayload> find_result_frame(std::string_view stdout_text, std::string_view stage);

// The stage that builds the desktop app ("desktop", ASCII case ignored).
bool is_desktop_stage(std::string_view name);

// The texts reported when the script does not keep the protocol; they name the kind's own file.
std::string manifest_failed_text(std::optional<std::int32_t> exit_code, std::string_view stderr_text,
                                 ScriptKind kind = native_script_kind);
std::string manifest_unparseable_text(std::string_view stdout_text, ScriptKind kind = native_script_kind);
std::string no_result_frame_text(std::string_view stage, std::optional<std::int32_t> exit_code,
                                 ScriptKind kind = native_script_kind);
// The error of a failed frame: its reason, else "exit code <code>".
std::string frame_error_text(const StageResultPayload& frame, std::optional<std::int32_t> exit_code);

} // namespace brindle::powershell
