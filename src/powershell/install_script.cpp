#include "powershell/install_script.hpp"

#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "base/absolute_path.hpp"
#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/home.hpp"
#include "powershell/interpreter.hpp"
#include "powershell/stream_child.hpp"

namespace brindle::powershell {
namespace {

namespace asio = boost::asio;

bool names_directory(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

Error invocation_failed(const Error& e) {
    log::error(log::target::bootstrap, "install script invocation failed", {log::error_field("e", e)});
    return Error(fmt::format("install script invocation failed: {:#}", e));
}

// Once per stream and run: the output was shown and logged line by line, only not all kept.
void log_dropped_output(const std::optional<std::string>& stage, std::string_view stream, std::uint64_t bytes) {
    if (bytes == 0) return;
    constexpr std::string_view message = "install script output past the kept limit was counted, not kept";
    const log::Field stream_field = log::Field::display("stream", stream);
    const log::Field bytes_field("bytes", bytes);
    if (stage)
        log::warn(log::target::powershell, message, {log::Field::debug("stage", *stage), stream_field, bytes_field});
    else
        log::warn(log::target::powershell, message, {stream_field, bytes_field});
}

} // namespace

void collect_line(std::string& text, std::uint64_t& dropped, std::string_view line, std::size_t limit) {
    if (dropped == 0 && line.size() < limit && text.size() <= limit - line.size() - 1) {
        text.append(line);
        text += '\n';
        return;
    }
    dropped += line.size() + 1;
}

LineSink script_output_sink(OutputStream stream, const std::optional<std::string>& stage, ScriptLineHandler forward,
                            std::string* collected, std::uint64_t* dropped) {
    return [stream, &stage, forward = std::move(forward), collected, dropped](std::string_view line) {
        if (forward) forward(stream, line);
        constexpr auto target = log::target::script_output;
        if (stream == OutputStream::Stdout) {
            if (log::enabled(log::Level::Info, target)) {
                if (stage)
                    log::info(target, line, {log::Field::debug("stage", *stage)});
                else
                    log::info(target, line);
            }
        } else if (log::enabled(log::Level::Warn, target)) {
            auto message = fmt::format("stderr: {}", line);
            if (stage)
                log::warn(target, message, {log::Field::debug("stage", *stage)});
            else
                log::warn(target, message);
        }
        if (!collected) return;
        std::uint64_t ignored = 0;
        collect_line(*collected, dropped ? *dropped : ignored, line);
    };
}

std::optional<std::filesystem::path> script_working_dir(const std::filesystem::path& script,
                                                        const std::optional<std::filesystem::path>& home) {
    if (home && names_directory(*home)) return *home;
    if (script.has_parent_path() && names_directory(script.parent_path())) return script.parent_path();
    return std::nullopt;
}

asio::awaitable<Result<ScriptRun>> run_install_script(std::optional<std::string> stage, ScriptLineHandler forward,
                                                       std::filesystem::path script,
                                                       std::vector<std::string> extra_args, CancelChannel* cancel,
                                                       std::optional<std::filesystem::path> home, LineSearch search,
                                                       ScriptKind kind) {
    // The child runs in the home or the script's folder: relative paths would point elsewhere there.
    script = absolute_path(script);
    if (home) home = absolute_path(*home);
    platform::SpawnOptions options;
    options.program = find_interpreter(kind);
    options.args = interpreter_args(kind, script, extra_args);
    options.working_dir = script_working_dir(script, home);
    // The child runs in another folder: it always gets the home, absolute, even when the page
    // named none (an inherited relative BRINDLE_HOME would name another folder there).
    options.env.emplace_back("BRINDLE_HOME", path_to_utf8(home ? *home : paths::resolve_home()));
    // Its output is shown as plain text: PowerShell 7 (and most tools) leave out colour codes
    // when this is set, where they would otherwise colour error messages even into a pipe.
    options.env.emplace_back("NO_COLOR", "1");
    options.no_window = true;

    auto ex = co_await asio::this_coro::executor;
    auto child = platform::ChildProcess::spawn(ex, options);
    if (!child) {
        // Looked up again so the message names the choice that was just tried.
        auto e = std::move(child.error())
                     .context(fmt::format("spawning {} via {}", path_to_utf8(script),
                                          path_to_utf8(find_interpreter(kind))));
        co_return fail(invocation_failed(e));
    }

    ScriptRun run;
    // Events and the log show long lines cut; the manifest and result search reads them whole.
    LineSink on_stdout = script_output_sink(OutputStream::Stdout, stage, forward, nullptr);
    LineSink on_stderr =
        script_output_sink(OutputStream::Stderr, stage, forward, &run.stderr_text, &run.stderr_dropped);
    // Named, not a temporary inside the co_await: g++ 12 can destroy such temporaries twice.
    StreamChildOptions stream_options{install_script_give_up_notice()};
    stream_options.whole_stdout = [&run, &search](std::string_view line) {
        // Searched as it arrives: what is collected has a limit, the line looked for may come late.
        if (search && search(line)) search = nullptr;
        collect_line(run.stdout_text, run.stdout_dropped, line);
    };
    auto outcome = co_await stream_child(*child, on_stdout, on_stderr, cancel, std::move(stream_options));
    if (!outcome) {
        auto e = std::move(outcome.error()).context("streaming install script output");
        co_return fail(invocation_failed(e));
    }
    run.exit_code = outcome->exit_code;
    run.cancelled = outcome->cancelled;
    log_dropped_output(stage, "stdout", run.stdout_dropped);
    log_dropped_output(stage, "stderr", run.stderr_dropped);
    co_return run;
}

} // namespace brindle::powershell
