/*
 * Holds the start-up steps that run_program calls before any run: refusals that print one line and
 * return an exit code, opening the optional --log copy, installing the logger, and writing the
 * options record. Every refusal goes through refuse_start, which chooses its output by mode. An
 * unattended run writes only to standard error, while a windowed run also shows a fatal-error
 * dialog with the same line.
 */
#include "lib/startup.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/home.hpp"
#include "lib/unattended.hpp"
#include "platform/console.hpp"
#include "platform/fatal_error.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"

namespace brindle::app {

int refuse_start(const StartupOptions& options, std::string_view line, int code) {
    // Attached first, so the write below has a console to reach when a windowless run was started
    // from one.
    if (options.unattended) platform::attach_parent_console();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (!options.unattended) platform::show_fatal_error("Brindle Agent Setup", line);
    return code;
}

std::optional<int> refuse_unusable_home(const StartupOptions& options) {
    auto ready = paths::prepare_home();
    if (ready) return std::nullopt;
    return refuse_start(options, fmt::format("brindle-setup: {:#}\n", ready.error()), exit_code::run_failed);
}

std::string system_account_refusal_text() {
    // The wording follows the platform, naming the account a per-user install should not run
    // under.
    const std::string_view account = platform::is_windows ? "the SYSTEM account" : "root with another user's home";
    return fmt::format("refusing to run as {}: Brindle Agent is installed for the user who runs the setup, and "
                       "this install would land in the wrong profile. Run it as that user, or add --allow-system "
                       "if this is meant",
                       account);
}

std::optional<int> refuse_system_account(const StartupOptions& options, const std::function<bool()>& runs_as_system) {
    // With --allow-system the check is never called, thanks to short-circuit evaluation.
    if (options.allow_system || !runs_as_system()) return std::nullopt;
    return refuse_start(options, fmt::format("brindle-setup: {}\n", system_account_refusal_text()),
                        exit_code::system_account);
}

Result<std::optional<platform::File>> open_log_copy(const StartupOptions& options) {
    // Without --log the result is an empty optional, and start-up goes on without a copy.
    if (!options.log_path) return std::optional<platform::File>();
    const auto path = path_from_utf8(*options.log_path);
    auto context = [&] { return fmt::format("cannot write the log file {}", *options.log_path); };
    // A bare file name such as `out.log` has no parent, so nothing is created; `logs/out.log`
    // creates `logs` first.
    if (path.has_parent_path())
        if (auto made = platform::create_directories(path.parent_path()); !made)
            return fail(std::move(made.error()).context(context()));
    // Each failure carries the same "cannot write the log file" context, so the refusal names the
    // path the user gave.
    auto file = platform::File::open_shared_append(path);
    if (!file) return fail(std::move(file.error()).context(context()));
    return std::optional<platform::File>(std::move(*file));
}

void prepare_logging(std::optional<platform::File> copy) {
    const auto file = paths::log_file_path();
    const auto dir = file.parent_path();
    if (auto r = platform::create_directories(dir); !r) {
        auto line = fmt::format("[brindle-setup] could not create log dir {}: {}\n", path_to_utf8(dir), r.error());
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        // Logging then goes to the --log copy alone; with no copy, no logger is installed at all.
        if (copy) log::init_logging_copy_only(std::move(*copy));
        return;
    }
    // The home's log file is always written; the copy, when present, receives the same records.
    log::init_logging(file, std::move(copy));
}

void log_startup_options(const StartupOptions& options) {
    log::info(log::target::lib, "Brindle installer starting",
              {log::Field::display("mode", log_form(options.mode())), log::Field("force_setup", options.force_setup)});
}

StartupOptions read_startup_options(const std::vector<std::optional<std::string>>& args) {
    // Logs the options right away, so logging must already be prepared when this is called.
    auto opts = parse_startup_options(args);
    log_startup_options(opts);
    return opts;
}

} // namespace brindle::app
