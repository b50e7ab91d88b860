#pragma once
// Running the install script once: the interpreter, its command line, working directory and
// environment, and its output streamed to the log and to whoever shows it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "powershell/protocol_types.hpp"
#include "powershell/script_kind.hpp"
#include "powershell/stream_child.hpp"

namespace brindle::powershell {

struct ScriptRun {
    // Every line of the stream, each followed by LF: stdout lines whole up to kept_line_limit
    // bytes, for the manifest and result search; stderr lines as shown.
    std::string stdout_text;
    std::string stderr_text;
    // Present whenever the run succeeded; 1 after a kill.
    std::optional<std::int32_t> exit_code;
    bool cancelled = false;
};

// The home when it is an existing folder, else the script's folder when that exists, else
// nothing (the child inherits our working directory).
std::optional<std::filesystem::path> script_working_dir(const std::filesystem::path& script,
                                                        const std::optional<std::filesystem::path>& home);

// The sink of one stream: the line handed on, a "bootstrap.log" record, and the line plus LF
// appended to collected (unless it is null). stage and collected must outlive it.
LineSink script_output_sink(OutputStream stream, const std::optional<std::string>& stage, ScriptLineHandler forward,
                            std::string* collected);

// Runs the script with the extra arguments after it. Every output line goes to `forward` and
// becomes a "bootstrap.log" record (labelled with stage when given). cancel may be null. A
// non-zero exit is not an error here; failing to start or supervise the child is.
boost::asio::awaitable<Result<ScriptRun>> run_install_script(std::optional<std::string> stage, ScriptLineHandler forward,
                                                              std::filesystem::path script,
                                                              std::vector<std::string> extra_args,
                                                              CancelChannel* cancel,
                                                              std::optional<std::filesystem::path> home,
                                                              ScriptKind kind = native_script_kind);

} // namespace brindle::powershell
