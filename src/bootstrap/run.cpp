/*
 * Drives one bootstrap run: take the install lock, resolve the install script, run the script once
 * for the stage manifest, run each stage in order, then write the completion marker and send the
 * complete event. Each stage runs the script again with its own arguments and is judged by the
 * result frame it prints, with retries when the host exits without one. Every failure path sends a
 * failed event before returning, because the front end learns the outcome only from events.
 * run_bootstrap gives each stage name to a log::StoppedRun and marks it finished afterwards.
 */
#include "bootstrap/run.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/cancel_pause.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "bootstrap/event.hpp"
#include "bootstrap/install_lock.hpp"
#include "install_script/pins.hpp"
#include "install_script/resolve.hpp"
#include "log/logger.hpp"
#include "log/stopped_run.hpp"
#include "paths/home.hpp"
#include "paths/locations.hpp"
#include "powershell/install_script.hpp"
#include "powershell/protocol.hpp"

namespace brindle::bootstrap {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using clock = std::chrono::steady_clock;

namespace {

// True when a cancel request waits in the channel (and takes it).
bool cancel_requested(CancelChannel* cancel) {
    bool got = false;
    // try_receive takes a waiting request without blocking. got becomes true only when the handler
    // runs without an error, so an empty channel or a null pointer returns false.
    if (cancel) cancel->try_receive([&](boost::system::error_code ec) { got = !ec; });
    return got;
}

// Pauses before a retry; true when a cancel request ended the pause.
asio::awaitable<bool> retry_pause(CancelChannel* cancel, std::chrono::milliseconds pause) {
    // With a channel, the pause can end early on a cancel request. Without one, a plain timer
    // waits the full time and cannot be interrupted.
    if (cancel) co_return co_await cancelled_during(*cancel, pause);
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
    co_return false;
}

// An empty failure means the stage passed or was skipped. A set failure means the run stops with
// that text, and the matching events have already been sent.
struct StageOutcome {
    std::optional<std::string> failure; // the text the run ends with
};

asio::awaitable<Result<StageOutcome>> run_stage(AppHandle& app, const powershell::StageInfo& stage,
                                                const fs::path& script, const std::optional<std::string>& commit,
                                                const std::optional<std::string>& branch, bool include_desktop,
                                                const std::optional<fs::path>& home, CancelChannel* cancel,
                                                const BootstrapRunOptions& options) {
    // When include_desktop is false, desktop stages are reported as skipped with duration 0 and
    // never run. This check comes before the cancel check, so a skip consumes no cancel request.
    if (!include_desktop && powershell::is_desktop_stage(stage.name)) {
        emit_bootstrap_event(app, StageEvent{stage.name, StageState::Skipped, 0, std::nullopt,
                                             "skipped by include_desktop=false"});
        co_return StageOutcome{};
    }
    // A cancel request waiting before the stage starts ends the run without a Running event. The
    // request is consumed here.
    if (cancel_requested(cancel)) {
        const std::string text = "bootstrap cancelled by user";
        emit_bootstrap_event(app, FailedEvent{stage.name, text});
        co_return StageOutcome{text};
    }

    const auto started = clock::now();
    emit_bootstrap_event(app, StageEvent{stage.name, StageState::Running, std::nullopt, std::nullopt, std::nullopt});
    const auto args = powershell::stage_args(stage.name, commit, branch, include_desktop);

    int attempt = 1;
    bool cancelled = false;
    powershell::ScriptRun run;
    std::optional<powershell::StageResultPayload> frame;
    // Retries only when the host exited with -1 and printed no frame, up to stage_attempt_limit
    // attempts. A real exit code, a frame or a cancel ends the loop. frame is reset on each pass
    // so an earlier attempt's frame is never reused.
    for (;;) {
        // The stage's own frame, the first that comes; a frame another tool printed is no answer.
        frame.reset();
        auto find_frame = [&frame, &stage](std::string_view line) {
            frame = powershell::frame_in_line(line, stage.name);
            return frame.has_value();
        };
        auto r = co_await powershell::run_install_script(stage.name, script_lines_as_events(app, stage.name), script,
                                                         args, cancel, home, find_frame, options.kind);
        // An error starting the script returns an Error rather than a StageOutcome, and the caller
        // turns it into a failed event.
        if (!r) co_return fail(std::move(r.error()));
        run = std::move(*r);
        cancelled = run.cancelled;
        if (cancelled || attempt >= stage_attempt_limit || run.exit_code != -1 || frame) break;
        // A cancel during the retry pause counts as a cancel of the stage.
        if (co_await retry_pause(cancel, options.retry_pause)) {
            cancelled = true;
            break;
        }
        // The counter is raised before logging, so the log and the LogEvent show the attempt about
        // to run; after the first try they show 2 of the limit.
        ++attempt;
        log::warn(log::target::bootstrap, "stage host exited without a result frame; retrying",
                  {log::Field::debug("stage", stage.name), log::Field::raw("exit", debug_option(run.exit_code)),
                   log::Field("attempt", attempt)});
        emit_bootstrap_event(
            app, LogEvent{stage.name,
                          fmt::format("[bootstrap] {} stage host exited unexpectedly before its JSON result; retrying "
                                      "({}/{})",
                                      stage.name, attempt, stage_attempt_limit),
                          powershell::OutputStream::Stderr});
    }
    // The duration spans every attempt and every retry pause.
    const std::uint64_t duration = elapsed_ms(started);

    // Each failure sends a Failed stage event, then a FailedEvent naming the stage, and returns
    // the same text so the run ends with it.
    auto fail_stage = [&](std::string text, std::optional<powershell::StageResultPayload> result) {
        emit_bootstrap_event(app, StageEvent{stage.name, StageState::Failed, duration, std::move(result), text});
        emit_bootstrap_event(app, FailedEvent{stage.name, text});
        return StageOutcome{std::move(text)};
    };
    // Cancel is checked before the frame, so a run cancelled after printing a frame still ends as
    // cancelled.
    if (cancelled) co_return fail_stage("cancelled by user", std::nullopt);
    if (!frame)
        co_return fail_stage(powershell::no_result_frame_text(stage.name, run.exit_code, options.kind), std::nullopt);
    // A frame with ok false keeps its payload in the Failed stage event, so the front end sees the
    // stage's own data.
    if (!frame->ok) {
        auto text = powershell::frame_error_text(*frame, run.exit_code);
        co_return fail_stage(std::move(text), std::move(frame));
    }
    // A frame marked skipped is reported as Skipped and any other as Succeeded; both carry the
    // frame.
    auto state = frame->skipped ? StageState::Skipped : StageState::Succeeded;
    emit_bootstrap_event(app, StageEvent{stage.name, state, duration, std::move(frame), std::nullopt});
    co_return StageOutcome{};
}

// The run ends: a failed event without a stage, and the same text as the run's error.
std::unexpected<Error> end_with_failed_event(AppHandle& app, std::string text) {
    emit_bootstrap_event(app, FailedEvent{std::nullopt, text});
    return fail(std::move(text));
}
// This overload sends the error's {:#} text and returns the Error itself, keeping its code.
std::unexpected<Error> end_with_failed_event(AppHandle& app, Error e) {
    emit_bootstrap_event(app, FailedEvent{std::nullopt, fmt::format("{:#}", e)});
    return fail(std::move(e));
}

} // namespace

std::string needs_user_input_text(const powershell::StageInfo& stage) {
    return fmt::format("the step \"{}\" ({}) needs the user's input, which a run without a window cannot give: "
                       "nothing was installed; run Brindle Agent Setup with its window",
                       stage.title, stage.name);
}

void report_line(AppHandle& app, std::string_view text) {
    // The line goes to the front end without a stage label, and to the script_output log target.
    emit_bootstrap_event(app, LogEvent{std::nullopt, std::string(text), powershell::OutputStream::Stdout});
    log::info(log::target::script_output, text);
}

namespace {

asio::awaitable<Result<std::string>> run_bootstrap_steps(AppHandle& app, StartBootstrapArgs args,
                                                         std::shared_ptr<CancelChannel> cancel,
                                                         BootstrapRunOptions options, log::StoppedRun& stopped) {
    using install_script::build_pin;
    // A pin given in the arguments takes precedence; otherwise the build_pin value for that name
    // is used.
    const std::optional<std::string> commit = args.commit ? args.commit : build_pin("BUILD_PIN_COMMIT");
    const std::optional<std::string> branch = args.branch ? args.branch : build_pin("BUILD_PIN_BRANCH");
    log::info(log::target::bootstrap, "bootstrap starting",
              {log::Field::raw("pin", fmt::format("({}, {})", debug_option(commit), debug_option(branch))),
               log::Field::display("kind", install_script::script_file_name(options.kind)),
               log::Field("include_desktop", args.include_desktop)});

    // Held until the run ends, however it ends: a second install in the same home would share
    // the script cache's files with this one.
    auto install_lock = lock_install(paths::resolve_home());
    // A lock that cannot be taken ends the run before anything else runs. The failed event carries
    // the lock error's text, such as install_running_message when another install holds the lock.
    if (!install_lock) co_return end_with_failed_event(app, std::move(install_lock.error()));

    auto report = [&app](std::string_view text) { report_line(app, text); };
    auto resolved = co_await install_script::resolve_install_script(commit, branch, paths::resolve_home(), report,
                                                                    options.kind, options.download);
    if (!resolved)
        co_return end_with_failed_event(app, fmt::format("resolve install script failed: {:#}", resolved.error()));
    report(fmt::format("[bootstrap] script {} via {}", path_to_utf8(resolved->path),
                       install_script::display_text(resolved->source)));

    // When tallow_home is given, it is passed to every script run and becomes the install root
    // below; otherwise the resolved home is used.
    const std::optional<fs::path> home =
        args.tallow_home ? std::optional<fs::path>(path_from_utf8(*args.tallow_home)) : std::nullopt;
    std::optional<powershell::Manifest> manifest;
    auto find_manifest = [&manifest](std::string_view line) {
        manifest = powershell::manifest_in_line(line);
        return manifest.has_value();
    };
    // The manifest run is given no cancel channel, so a cancel request waits in the channel until
    // the first stage checks it.
    auto manifest_run = co_await powershell::run_install_script(
        std::string(powershell::manifest_stage_label),
        script_lines_as_events(app, std::string(powershell::manifest_stage_label)), resolved->path,
        powershell::manifest_args(resolved->commit_pin, resolved->branch_pin, args.include_desktop), nullptr, home,
        find_manifest, options.kind);
    // An interpreter that cannot start (or be supervised) is reported like every other failure:
    // the front end shows only what events tell it, and would otherwise wait on forever.
    if (!manifest_run) co_return end_with_failed_event(app, fmt::format("{:#}", manifest_run.error()));
    // The exit code is checked before the manifest, so a failing script is reported with its
    // stderr text even if it printed a manifest.
    if (manifest_run->exit_code != 0)
        co_return end_with_failed_event(
            app, powershell::manifest_failed_text(manifest_run->exit_code, manifest_run->stderr_text, options.kind));
    if (!manifest)
        co_return end_with_failed_event(app,
                                        powershell::manifest_unparseable_text(manifest_run->stdout_text, options.kind));
    emit_bootstrap_event(app, ManifestEvent{manifest->stages, manifest->protocol_version});
    // When the user cannot be asked, any stage that needs input and would actually run ends the
    // run before the first stage starts. Desktop stages count only when include_desktop is set.
    if (!options.can_ask_user)
        for (const auto& stage : manifest->stages)
            if (stage.needs_user_input && (args.include_desktop || !powershell::is_desktop_stage(stage.name)))
                co_return end_with_failed_event(app, needs_user_input_text(stage));

    // Stages run in manifest order, and the first failure stops the loop.
    for (const auto& stage : manifest->stages) {
        stopped.stage(stage.name);
        auto outcome = co_await run_stage(app, stage, resolved->path, resolved->commit_pin, resolved->branch_pin,
                                          args.include_desktop, home, cancel.get(), options);
        if (!outcome) co_return end_with_failed_event(app, fmt::format("{:#}", outcome.error()));
        // run_stage has already sent the failed events here, so only the error text is returned.
        if (outcome->failure) co_return fail(std::move(*outcome->failure));
    }

    const fs::path install_root = home ? *home : paths::resolve_home();
    // The marker records the resolved pins, not the raw arguments.
    auto marker = co_await write_bootstrap_marker(install_root, resolved->commit_pin, resolved->branch_pin,
                                                options.read_head);
    if (!marker) co_return end_with_failed_event(app, fmt::format("write bootstrap marker failed: {:#}", marker.error()));

    // Failing to copy the installer is only reported as a warning; the run still completes.
    if (auto staged = paths::copy_installer_to_home(); !staged) {
        log::warn(log::target::bootstrap, "failed to copy installer into BRINDLE_HOME (non-fatal)",
                  {log::error_field("err", staged.error())});
        report(fmt::format("[bootstrap] warning: could not stage updater binary: {}", staged.error()));
    }

    // The same agent directory text is sent in the complete event and returned as the run's
    // result.
    std::string agent_dir = path_to_utf8(paths::agent_dir(install_root));
    emit_bootstrap_event(app, CompleteEvent{agent_dir, std::move(*marker)});
    co_return agent_dir;
}

} // namespace

asio::awaitable<Result<std::string>> run_bootstrap(AppHandle& app, StartBootstrapArgs args,
                                                   std::shared_ptr<CancelChannel> cancel, BootstrapRunOptions options) {
    log::StoppedRun stopped(log::target::bootstrap);
    auto outcome = co_await run_bootstrap_steps(app, std::move(args), std::move(cancel), std::move(options), stopped);
    // finished is called once the steps return, whether they succeeded or failed.
    stopped.finished();
    co_return outcome;
}

} // namespace brindle::bootstrap
