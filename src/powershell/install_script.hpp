#pragma once
// Running the install script once: the interpreter, its command line, working directory and
// environment, and its output streamed to the log and to whoever shows it.

#include <cstdint>
#include <filesystem>
#include <functional>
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

// How much of each stream a run keeps; the lines past it are counted, not kept (a script may
// print without end, and the program must not grow with it).
inline constexpr std::size_t collected_output_limit = 4 * 1024 * 1024;

// Appends the line and an LF to text while the text stays within limit. From the first line that
// does not fit on, lines are only counted in dropped (their bytes and the LF), so the text is
// always the beginning of the stream.
void collect_line(std::string& text, std::uint64_t& dropped, std::string_view line,
                  std::size_t limit = collected_output_limit);

// Looks at each stdout line of a run, whole up to kept_line_limit bytes, until it answers true.
using LineSearch = std::function<bool(std::string_view line)>;

struct ScriptRun {
    // The lines of each stream as collect_line keeps them: stdout lines whole up to
    // kept_line_limit bytes, stderr lines as shown.
    std::string stdout_text;
    std::string stderr_text;
    // Bytes of the lines not kept.
    std::uint64_t stdout_dropped = 0;
    std::uint64_t stderr_dropped = 0;
    // Present whenever the run succeeded; 1 after a kill.
    std::optional<std::int32_t> exit_code;
    bool cancelled = false;
};

// The home when it is an existing folder, else the script's folder when that exists, else
// nothing (the child inherits our working directory).
std::optional<std::filesystem::path> script_working_dir(const std::filesystem::path& script,
                                                        const std::optional<std::filesystem::path>& home);

// The sink of one stream: the line handed on, a "bootstrap.log" record, and the line collected
// into collected and dropped (collect_line) unless collected is null. stage, collected and dropped
// must outlive it.
LineSink script_output_sink(OutputStream stream, const std::optional<std::string>& stage, ScriptLineHandler forward,
                            std::string* collected, std::uint64_t* dropped = nullptr);

// Runs the script with the extra arguments after it. Every output line goes to `forward` and
// becomes a "bootstrap.log" record (labelled with stage when given); search, when given, sees
// every stdout line as it arrives, however much the run prints before or after the one it looks
// for. cancel may be null. A non-zero exit is not an error here; failing to start or supervise
// the child is.
boost::asio::awaitable<Result<ScriptRun>> run_install_script(std::optional<std::string> stage, ScriptLineHandler forward,
                                                              std::filesystem::path script,
                                                              std::vector<std::string> extra_args,
                                                              CancelChannel* cancel,
                                                              std::optional<std::filesystem::path> home,
                                                              LineSearch search = {},
                                                              ScriptKind kind = native_script_kind);

} // namespace brindle::powershell
