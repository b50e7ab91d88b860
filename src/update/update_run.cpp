#include "update/update_run.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/absolute_path.hpp"
#include "base/clock.hpp"
#include "base/ref_name.hpp"
#include "base/text.hpp"
#include "bootstrap/desktop_launch.hpp"
#include "log/logger.hpp"
#include "log/stopped_run.hpp"
#include "paths/home.hpp"
#include "paths/locations.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/path_list.hpp"
#include "platform/process.hpp"
#include "platform/process_query.hpp"
#include "powershell/stream_child.hpp"
#include "update/claim.hpp"

namespace brindle::update {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

std::atomic<bool> g_update_running{false};

// The latest event of each stage of the update run going on, in the order the stages began: a page
// loaded again while the run works gets them after the manifest, so it shows where the run is.
std::mutex g_stages_mutex;
std::vector<bootstrap::StageEvent> g_stages;

void remember_stage(const bootstrap::StageEvent& event) {
    std::lock_guard lock(g_stages_mutex);
    for (auto& e : g_stages)
        if (e.name == event.name) {
            e = event;
            return;
        }
    g_stages.push_back(event);
}

std::vector<bootstrap::StageEvent> stages_so_far() {
    std::lock_guard lock(g_stages_mutex);
    return g_stages;
}

void forget_stages() {
    std::lock_guard lock(g_stages_mutex);
    g_stages.clear();
}

// ["update", "--yes"]: the argument list as it appears in failure texts.
std::string debug_args(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(args[i]);
    }
    return out + "]";
}

// The product CLI as the update runs it: in the install root, with the update environment.
struct UpdateCli {
    AppHandle& app;
    const UpdateOptions& options;
    fs::path program;
    fs::path working_dir;
    std::vector<std::pair<std::string, std::string>> env;
};

// Runs one update child under supervision; its lines go to the front end with the stage.
asio::awaitable<Result<std::int32_t>> run_child(const UpdateCli& cli, std::vector<std::string> args,
                                                std::string_view stage) {
    const std::string program = path_to_utf8(cli.program);
    platform::SpawnOptions spawn;
    spawn.program = cli.program;
    spawn.args = args;
    spawn.working_dir = cli.working_dir;
    spawn.env = cli.env;
    spawn.no_window = true;
    auto child = platform::ChildProcess::spawn(co_await asio::this_coro::executor, spawn);
    if (!child)
        co_return fail(std::move(child.error()).context(fmt::format("spawning {} {}", program, debug_args(args))));

    auto limit = std::chrono::duration_cast<std::chrono::seconds>(cli.options.drain_limit);
    powershell::StreamChildOptions stream;
    stream.give_up_notice = powershell::give_up_notice(program, limit);
    stream.give_up_target = log::target::update;
    stream.drain_limit = cli.options.drain_limit;
    auto out = [&](std::string_view line) {
        report_update_line(cli.app, stage, line, powershell::OutputStream::Stdout);
    };
    auto err = [&](std::string_view line) {
        report_update_line(cli.app, stage, line, powershell::OutputStream::Stderr);
    };
    auto outcome = co_await powershell::stream_child(*child, out, err, nullptr, std::move(stream));
    if (!outcome)
        co_return fail(std::move(outcome.error()).context(fmt::format("streaming {} {}", program, debug_args(args))));
    co_return outcome->exit_code;
}

// Runs the CLI, and once more after `retry_line` when `calls_for_retry` holds for its exit code;
// the exit code of the last run.
asio::awaitable<Result<std::int32_t>> run_child_retrying_once(const UpdateCli& cli, std::vector<std::string> args,
                                                              std::string_view stage,
                                                              bool (*calls_for_retry)(std::int32_t),
                                                              std::string_view retry_line) {
    auto code = co_await run_child(cli, args, stage);
    if (!code || !calls_for_retry(*code)) co_return code;
    report_update_line(cli.app, stage, retry_line, powershell::OutputStream::Stdout);
    co_return co_await run_child(cli, std::move(args), stage);
}

// Releases the claim at most once: where the run lets go of it on purpose, else however the task
// ends, also when it is dropped unfinished.
class ClaimGuard {
public:
    explicit ClaimGuard(UpdateClaim claim) : claim_(std::move(claim)) {}
    ClaimGuard(const ClaimGuard&) = delete;
    ClaimGuard& operator=(const ClaimGuard&) = delete;
    ~ClaimGuard() { release(); }
    // Once released, a marker found later is not ours to remove.
    void release() {
        if (!std::exchange(released_, true)) release_claim(claim_);
    }
    // Writes the claim time anew while the claim is held; a claim released, or lost to another
    // updater, is left alone from then on.
    void refresh(std::uint64_t now) {
        if (released_ || lost_) return;
        auto refreshed = refresh_claim(claim_, now);
        if (!refreshed) {
            log::warn(log::target::update, "could not refresh update-in-progress marker",
                      {log::Field::display("path", path_to_utf8(claim_.marker)),
                       log::error_field("err", refreshed.error())});
        } else if (!*refreshed) {
            lost_ = true;
            log::warn(log::target::update, "update-in-progress marker no longer names this updater",
                      {log::Field::display("path", path_to_utf8(claim_.marker))});
        }
    }

private:
    UpdateClaim claim_;
    bool released_ = false;
    bool lost_ = false;
};

// Keeps the claim fresh for as long as the run holds it; ends only when cancelled, as the run it
// goes with ends.
asio::awaitable<void> keep_claim_fresh(ClaimGuard& claim, const UpdateOptions& options) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(options.claim_refresh);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        claim.refresh(options.claim_clock());
    }
}

// What a stage's body ends with: nullopt when the stage succeeded, else the text it failed with.
using StageFailure = std::optional<std::string>;

// Runs a stage's body between its Running and its Succeeded or Failed report. An error of the
// body is the run's, not the stage's: it ends the run with the stage left as it was.
asio::awaitable<Result<>> run_stage(AppHandle& app, std::string_view stage,
                                    asio::awaitable<Result<StageFailure>> body) {
    const auto started = clock::now();
    report_update_stage(app, stage, bootstrap::StageState::Running, std::nullopt, std::nullopt);
    auto failure = co_await std::move(body);
    if (!failure) co_return fail(std::move(failure.error()));
    if (!*failure) {
        report_update_stage(app, stage, bootstrap::StageState::Succeeded, elapsed_ms(started), std::nullopt);
        co_return Result<>{};
    }
    report_update_stage(app, stage, bootstrap::StageState::Failed, elapsed_ms(started), **failure);
    emit_update_event(app, bootstrap::FailedEvent{std::string(stage), **failure});
    co_return fail(std::move(**failure));
}

asio::awaitable<Result<StageFailure>> handoff_step(AppHandle& app, const fs::path& install_root,
                                                   const HandoffTimings& timings) {
    co_await run_handoff(
        install_root,
        [&app](std::string_view line) { report_update_line(app, "handoff", line, powershell::OutputStream::Stdout); },
        timings);
    co_return StageFailure{};
}

// Exit 2 is a refusal, not a failure to retry: only a refusal over this updater's own marker is
// run again, without the claim.
bool update_calls_for_retry(std::int32_t code) { return code != 0 && code != 2; }

bool refused_over_own_marker(std::int32_t code, const fs::path& home) {
    if (code != 2) return false;
    auto marker = read_marker(paths::update_claim_marker(home));
    return marker && marker->pid == platform::current_pid();
}

// A CLI from a checkout without handoff recognition refuses (exit 2) over this updater's own
// marker: the claim is let go, and the update runs once more.
asio::awaitable<Result<std::int32_t>> rerun_without_claim(const UpdateCli& cli, std::vector<std::string> args,
                                                          ClaimGuard& claim) {
    report_update_line(cli.app, "update",
                       "[update] child refused over this updater's own marker (stale checkout without handoff "
                       "recognition); clearing the claim and retrying once\u2026",
                       powershell::OutputStream::Stdout);
    claim.release();
    co_return co_await run_child(cli, std::move(args), "update");
}

StageFailure update_failure(std::int32_t code, const fs::path& home) {
    if (code == 0) return std::nullopt;
    if (code == 2) return "Brindle Agent is still running. Close all Brindle Agent windows and try the update again.";
    return fmt::format("brindle-agent update failed (exit {}). See {} for details.", debug_option(std::optional(code)),
                       path_to_utf8(paths::update_log(home)));
}

asio::awaitable<Result<StageFailure>> update_step(const UpdateCli& cli, ClaimGuard& claim, const fs::path& home,
                                                  std::string branch) {
    const std::vector<std::string> args{"update", "--yes", "--gateway", "--force", "--branch", std::move(branch)};
    auto code = co_await run_child_retrying_once(
        cli, args, "update", update_calls_for_retry,
        "[update] first update attempt failed; retrying once (the fix it just pulled loads on the second run)\u2026");
    if (code && refused_over_own_marker(*code, home)) code = co_await rerun_without_claim(cli, args, claim);
    if (!code) co_return fail(std::move(code.error()));
    co_return update_failure(*code, home);
}

asio::awaitable<Result<StageFailure>> rebuild_step(const UpdateCli& cli) {
    const std::vector<std::string> args{"desktop", "--build-only"};
    auto code = co_await run_child_retrying_once(
        cli, args, "rebuild", [](std::int32_t c) { return c != 0; },
        "[rebuild] first desktop rebuild failed; retrying once (a self-healed Electron download builds clean on the "
        "second run)\u2026");
    if (!code) co_return fail(std::move(code.error()));
    if (*code == 0) co_return StageFailure{};
    co_return fmt::format("Rebuilding the desktop app failed (exit {}). The update was applied but the app could not "
                          "be rebuilt; run `brindle-agent desktop` from a terminal to see the error.",
                          debug_option(std::optional(*code)));
}

// The update is in place. The claim goes first: from the relaunch on, the program may end at any
// moment (the exit request, the watchdog) without this frame being unwound.
asio::awaitable<void> finish_update(AppHandle& app, const UpdateOptions& options, const fs::path& install_root,
                                    ClaimGuard& claim) {
    emit_update_event(app, bootstrap::CompleteEvent{path_to_utf8(install_root), std::nullopt});
    claim.release();
    if (options.relaunch) {
        auto launched = co_await bootstrap::launch_desktop(app, install_root, options.relaunch_exit_delay);
        if (!launched)
            report_update_line(
                app, std::nullopt,
                fmt::format("[update] could not auto-launch desktop: {:#}. Launch Brindle Agent manually.",
                            launched.error()),
                powershell::OutputStream::Stdout);
    }
    if (options.start_exit_watchdog) options.start_exit_watchdog();
    app.request_exit(0);
}

// The run ends before its first stage: a failed event without a stage (run_update sends the same
// text once more as the run's error).
std::unexpected<Error> fail_before_stages(AppHandle& app, Error e) {
    emit_update_event(app, bootstrap::FailedEvent{std::nullopt, fmt::format("{:#}", e)});
    return fail(std::move(e));
}

std::string cli_missing_text(const fs::path& install_root) {
    return fmt::format("Could not find the brindle-agent CLI under {}. Is Brindle Agent installed? Re-run the "
                       "installer to repair the install.",
                       path_to_utf8(install_root));
}

// What a run that holds the claim goes on with.
struct ClaimedRun {
    fs::path home;
    std::string branch;
    ClaimGuard& claim;
    log::StoppedRun& stopped;
};

asio::awaitable<Result<>> run_claimed_steps(AppHandle& app, const UpdateOptions& options, const ClaimedRun& run);

asio::awaitable<Result<>> run_update_steps(AppHandle& app, const UpdateOptions& options, log::StoppedRun& stopped) {
    // Bad usage is said before anything is claimed or run.
    auto branch = branch_from_args(options.args);
    if (!branch) co_return fail_before_stages(app, std::move(branch.error()));
    // The product CLI runs in the install root, so a relative home would point elsewhere there.
    const fs::path home = absolute_path(paths::resolve_home());
    auto claimed = claim_update(home, options.claim_clock());
    if (!claimed) co_return fail_before_stages(app, std::move(claimed.error()));
    ClaimGuard claim(std::move(*claimed));
    stopped.claim_taken();
    const ClaimedRun run{home, std::move(*branch), claim, stopped};
    auto outcome = co_await (run_claimed_steps(app, options, run) || keep_claim_fresh(claim, options));
    // The refresher never ends first.
    co_return std::move(std::get<0>(outcome));
}

asio::awaitable<Result<>> run_claimed_steps(AppHandle& app, const UpdateOptions& options, const ClaimedRun& run) {
    const fs::path& home = run.home;
    ClaimGuard& claim = run.claim;
    const fs::path install_root = paths::agent_dir(home);
    auto program = find_cli(install_root);
    if (!program) co_return fail_before_stages(app, Error(cli_missing_text(install_root)));

    emit_update_event(app, bootstrap::ManifestEvent{update_manifest(), std::nullopt});
    const UpdateCli cli{app, options, *program, install_root,
                        child_environment(home, install_root, platform::current_pid())};
    run.stopped.stage("handoff");
    if (auto done = co_await run_stage(app, "handoff", handoff_step(app, install_root, options.handoff)); !done)
        co_return done;
    report_update_line(app, "update", fmt::format("[update] updating against branch {}", run.branch),
                       powershell::OutputStream::Stdout);
    run.stopped.stage("update");
    if (auto done = co_await run_stage(app, "update", update_step(cli, claim, home, run.branch)); !done)
        co_return done;
    run.stopped.stage("rebuild");
    if (auto done = co_await run_stage(app, "rebuild", rebuild_step(cli)); !done) co_return done;
    co_await finish_update(app, options, install_root, claim);
    co_return Result<>{};
}

} // namespace

std::vector<powershell::StageInfo> update_manifest() {
    return {
        {"handoff", "Preparing to update", "update", false},
        {"update", "Downloading the latest version", "update", false},
        {"rebuild", "Rebuilding the desktop app", "update", false},
    };
}

Result<std::string> branch_from_args(const std::vector<std::optional<std::string>>& args) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i]) continue;
        const std::string& a = *args[i];
        if (a == "--branch") {
            if (i + 1 < args.size() && args[i + 1]) value = *args[i + 1];
            break;
        }
        if (a.starts_with("--branch=")) {
            value = a.substr(9);
            break;
        }
    }
    if (value) {
        auto trimmed = trim_unicode(*value);
        if (trimmed.empty()) return std::string(default_branch);
        // It goes on the CLI's command line, where a name like "--upload-pack=x" is an option.
        if (auto fault = branch_name_fault(trimmed))
            return failf("invalid --branch {}: not a valid branch name, since {}", debug_quote(trimmed), *fault);
        return std::string(trimmed);
    }
    return std::string(default_branch);
}

std::optional<fs::path> find_cli(const fs::path& install_root) {
    const fs::path preferred = paths::product_cli(install_root);
    if (platform::something_exists(preferred)) return preferred;
    const fs::path name = preferred.filename();
    for (const auto& dir : platform::search_path_dirs()) {
        auto candidate = dir / name;
        if (platform::something_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> child_environment(const fs::path& home, const fs::path& install_root,
                                                                   std::uint32_t own_pid) {
    const std::string home_text = path_to_utf8(home);
    std::vector<std::pair<std::string, std::string>> env{
        {"BRINDLE_HOME", home_text},
        {"TALLOW_HOME", home_text},
        {"PYTHONUNBUFFERED", "1"},
        {"TALLOW_UPDATE_HANDOFF_PID", std::to_string(own_pid)},
    };
    std::vector<std::string> entries{path_to_utf8(paths::node_bin_dir(home)),
                                     path_to_utf8(paths::product_cli_dir(install_root))};
    if (auto inherited = platform::env_utf8("PATH")) {
        for (auto& e : platform::split_path_list(*inherited)) entries.push_back(std::move(e));
    } else if (platform::env_is_set("PATH")) {
        return env; // a PATH we cannot read as text stays as inherited
    }
    if (auto joined = platform::join_path_list(entries)) env.emplace_back("PATH", std::move(*joined));
    return env;
}

void emit_update_event(AppHandle& app, const bootstrap::BootstrapEvent& event) {
    bootstrap::send_event(app, event, log::target::update, "failed to emit update event");
}

void report_update_stage(AppHandle& app, std::string_view stage, bootstrap::StageState state,
                         std::optional<std::uint64_t> duration_ms, std::optional<std::string> error) {
    using log::Field;
    if (log::enabled(log::Level::Info, log::target::update)) {
        auto d = debug_option(duration_ms);
        auto e = debug_option(error);
        log::info(log::target::update, "update stage",
                  {Field::debug("stage", stage), Field::display("state", log_form(state)), Field::raw("duration_ms", d),
                   Field::raw("error", e)});
    }
    bootstrap::StageEvent event{std::string(stage), state, duration_ms, std::nullopt, std::move(error)};
    remember_stage(event);
    emit_update_event(app, event);
}

void report_update_line(AppHandle& app, std::optional<std::string_view> stage, std::string_view line,
                        powershell::OutputStream stream) {
    if (log::enabled(log::Level::Info, log::target::update)) {
        if (stage)
            log::info(log::target::update, line, {log::Field::debug("stage", *stage)});
        else
            log::info(log::target::update, line);
    }
    emit_update_event(
        app, bootstrap::LogEvent{stage ? std::optional<std::string>(*stage) : std::nullopt, std::string(line), stream});
}

asio::awaitable<Result<>> run_update(AppHandle& app, UpdateOptions options) {
    log::StoppedRun stopped(log::target::update);
    auto outcome = co_await run_update_steps(app, options, stopped);
    stopped.finished();
    if (!outcome) emit_update_event(app, bootstrap::FailedEvent{std::nullopt, fmt::format("{:#}", outcome.error())});
    co_return outcome;
}

bool update_running() { return g_update_running.load(); }

void start_update(AppHandle& app, const asio::any_io_executor& executor, UpdateOptions options) {
    bool expected = false;
    if (!g_update_running.compare_exchange_strong(expected, true)) {
        emit_update_event(app, bootstrap::ManifestEvent{update_manifest(), std::nullopt});
        for (const auto& stage : stages_so_far()) emit_update_event(app, stage);
        return;
    }
    forget_stages();
    // The outcome reaches the front end as events; the task's own result needs nobody.
    asio::co_spawn(
        executor,
        [&app, options = std::move(options)]() mutable -> asio::awaitable<void> {
            struct Reset {
                ~Reset() { g_update_running.store(false); }
            } reset;
            auto outcome = co_await run_update(app, std::move(options));
            if (!outcome)
                log::error(log::target::update, "update failed", {log::Field::debug("error", outcome.error().chain())});
        },
        [](std::exception_ptr e) {
            if (e) log::error(log::target::update, "update task ended by an exception");
        });
}

void start_process_exit_watchdog() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        log::warn(log::target::update, "graceful updater exit timed out; forcing process exit");
        log::flush_before_exit();
        std::_Exit(0);
    }).detach();
}

} // namespace brindle::update
