/*
 * Runs the program without a window. It answers --help, --version and usage errors, then drives an
 * install or update coroutine on a private io_context, with ConsoleProgress as the app handle. The
 * run finishing and an interrupt signal can both stop the context. The finished run's code,
 * adjusted for interrupts, becomes the process exit code. install_product and update_product map
 * their failure errors to exit codes through plain functions.
 */
#include "lib/unattended.hpp"

#include <cstdio>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "base/text.hpp"
#include "bootstrap/desktop_launch.hpp"
#include "bootstrap/install_lock.hpp"
#include "lib/app_config.hpp"
#include "lib/console_progress.hpp"
#include "log/logger.hpp"
#include "platform/console.hpp"
#include "update/claim.hpp"
#include "update/update_run.hpp"

namespace brindle::app {

namespace asio = boost::asio;

namespace {

// Write errors are ignored; this is used for notices where failing to print has no further
// consequence.
void write(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

// A plain function, as update_product's verdict below.
int install_failure_code(const Error& e, bool interrupted) {
    // An interrupt takes precedence: any failure after an interrupt reports interrupted, even a
    // lock error.
    if (interrupted) return exit_code::interrupted;
    return bootstrap::is_install_locked(e) ? exit_code::claim_held : exit_code::run_failed;
}

asio::awaitable<int> install_product(ConsoleProgress& app, const StartupOptions& options, bootstrap::BootstrapRun run,
                                     std::shared_ptr<CancelChannel> cancel, const bool& interrupted) {
    bootstrap::StartBootstrapArgs args;
    args.include_desktop = !options.no_desktop;
    // The run answers the install root as a string, or an error.
    auto root = co_await run(app, std::move(args), cancel);
    cancel->close();
    // `interrupted` is read by reference, so this check sees an interrupt that arrived while the
    // run was awaited.
    if (!root) co_return install_failure_code(root.error(), interrupted);
    // For an install, the desktop app starts only when --launch was given.
    if (options.launch_at_end()) {
        auto launched = co_await bootstrap::launch_desktop(app, path_from_utf8(*root));
        // The installation itself stands; the notice goes beside the progress, not into it.
        if (!launched) {
            log::warn(log::target::lib, "could not start the desktop app", {log::error_field("err", launched.error())});
            write(stderr, fmt::format("Could not start the desktop app: {:#}\n", launched.error()));
        }
    }
    // A failed launch still ends in success, because the install itself finished.
    co_return exit_code::success;
}

asio::awaitable<int> update_product(ConsoleProgress& app, const StartupOptions& options) {
    update::UpdateOptions u;
    u.args = options.args;
    // An update relaunches the desktop app unless --no-launch was given.
    u.relaunch = options.launch_at_end();
    u.start_exit_watchdog = update::start_process_exit_watchdog;
    auto outcome = co_await update::run_update(app, std::move(u));
    if (outcome) co_return exit_code::success;
    // A plain function asks: with the code comparison written inline here, g++ 12 made this
    // coroutine answer 0.
    co_return update::is_claim_refused(outcome.error()) ? exit_code::claim_held : exit_code::run_failed;
}

} // namespace

// The version comes from the app configuration.
std::string version_text() { return fmt::format("Brindle Agent Setup {}\n", app_config().version); }

std::string usage_text() {
    return R"(Usage: brindle-setup [options]

Installs Brindle Agent, or with --update updates the installed product. Without --unattended a
window guides the way.

Options:
  --update             update the installed product instead of installing it
  --branch <name>      the branch an update follows (default: brindleagent); a name git
                       would not take as a branch name is bad usage
  --unattended         no window: run at once and report progress here
  --progress=text      readable progress, one line per step (the default)
  --progress=json      the progress events themselves, one JSON object per line
  --no-desktop         install without the desktop app
  --launch             start the desktop app after an unattended install
  --no-launch          do not start the desktop app again after an unattended update
  --log <path>         write the log to this file too (the home's log stays); a file
                       that cannot be written stops the program before it starts
  --allow-system       run even as the system account (Windows: SYSTEM; Linux: root with
                       another user's home), where a per-user install is refused
  --repair, --reinstall  accepted and written to the log
  --help               show this text
  --version            show the version

--progress, --no-desktop, --launch and --no-launch need --unattended.

Exit codes:
  0    success
  1    the run failed (a step, the list of steps, the update), a step needs the user's
       input in an unattended run, or the --log file cannot be written
  2    bad usage
  3    another update or install is running (it holds the update claim or the install
       lock), or the update claim could not be taken
  4    refused: running as the system account without --allow-system
  130  interrupted (Ctrl+C, or SIGTERM): the running step was stopped

Environment: BRINDLE_HOME (the product home), BRINDLE_BOOTSTRAP_LOG (the log filter).
The log is <home>/logs/bootstrap-installer.log.
)";
}

std::optional<int> answer_without_running(const StartupOptions& options) {
    // When none of the three is set, the caller goes on to run.
    if (!options.help && !options.version && !options.usage_error) return std::nullopt;
    platform::attach_parent_console();
    // Help wins over version, and version wins over a usage error; for example, `--help
    // --progress=xml` prints the usage text and exits with success.
    if (options.help) {
        write(stdout, usage_text());
        return exit_code::success;
    }
    if (options.version) {
        write(stdout, version_text());
        return exit_code::success;
    }
    // The message is followed by a hint to run --help, and the exit code is bad_usage.
    write(stderr, fmt::format("brindle-setup: {}\nTry 'brindle-setup --help'.\n", *options.usage_error));
    return exit_code::bad_usage;
}

int run_unattended(const StartupOptions& options, bootstrap::BootstrapRun bootstrap_run) {
    platform::attach_parent_console();
    // Declared first, so it goes last: the runs still on the context when it is destroyed (an
    // interrupted update) report into it while they let go.
    ConsoleProgress app(options.progress, stdout);
    // Stays run_failed if the context stops before done runs, as it does when an interrupt drops
    // an update.
    int code = exit_code::run_failed;
    bool interrupted = false;
    {
        asio::io_context io;
        auto cancel = make_cancel_channel(io.get_executor());
        asio::signal_set signals(io);
        // A signal that cannot be added is skipped, and the run goes on without it.
        for (int s : platform::interrupt_signals()) {
            boost::system::error_code ec;
            signals.add(s, ec);
        }
        // The first interrupt stops an install as its Cancel button does, and the run ends as a
        // cancelled run; an update has no such step, so it (and a second interrupt) drops the
        // run: its child tree is ended and its claim released as the context goes.
        std::function<void(const boost::system::error_code&, int)> on_signal =
            [&](const boost::system::error_code& ec, int signal) {
                // An error code here means the wait itself ended, such as by cancellation, not
                // that a signal arrived.
                if (ec) return;
                log::info(log::target::lib, "interrupted", {log::Field("signal", signal)});
                bool first = !interrupted;
                interrupted = true;
                // A first interrupt to an install whose cancel request is accepted waits for
                // another signal. An update, a second interrupt, or a refused cancel stops the
                // context.
                if (first && !options.update && request_cancel(*cancel)) {
                    signals.async_wait(on_signal);
                    return;
                }
                io.stop();
            };
        signals.async_wait(on_signal);

        // Runs once when the coroutine ends. An escaped exception is logged and turns the code
        // into run_failed. In every case the context is stopped.
        auto done = [&](std::exception_ptr e, int c) {
            code = c;
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    log::error(log::target::lib, "unattended run failed", {log::Field::debug("err", ex.what())});
                    // Only a std::exception has a message to print; any other exception is only
                    // logged.
                    write(stderr, fmt::format("Failed: {}\n", ex.what()));
                } catch (...) {
                    log::error(log::target::lib, "unattended run failed");
                }
                code = exit_code::run_failed;
            }
            io.stop();
        };
        // An update does not use the bootstrap run or the cancel channel; only an install takes
        // them.
        if (options.update)
            asio::co_spawn(io, update_product(app, options), done);
        else
            asio::co_spawn(io, install_product(app, options, std::move(bootstrap_run), cancel, interrupted), done);
        // Returns once done or a signal handler stops the context.
        io.run();
        // After an interrupt, a run that still finished with success keeps exit code 0; any other
        // code, such as claim_held, becomes interrupted.
        if (interrupted) code = code == exit_code::success ? code : exit_code::interrupted;
    }
    // Written after the context is destroyed, so the message follows the update's teardown.
    if (interrupted && options.update) write(stderr, "Interrupted: the update was stopped.\n");
    log::info(log::target::lib, "unattended run ended", {log::Field("exit_code", code)});
    // Flushed here because the process exits with the returned code right after.
    log::flush_before_exit();
    return code;
}

} // namespace brindle::app
