#pragma once
// Update mode: claim the update, wait for the product to let go of its files, run the product
// CLI's update and desktop rebuild, relaunch the desktop application and end the program.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "bootstrap/event.hpp"
#include "update/handoff.hpp"

namespace brindle::update {

inline constexpr std::string_view default_branch = "brindleagent";

// The three stages of every update run: handoff, update, rebuild.
std::vector<powershell::StageInfo> update_manifest();

// "--branch <name>" or "--branch=<name>", first hit wins, trimmed; "brindleagent" when there is
// none or it is blank. A name git would refuse as a branch name (base/ref_name.hpp) is an error
// saying so: it would reach the CLI's command line.
Result<std::string> branch_from_args(const std::vector<std::optional<std::string>>& args);

// The preferred CLI under the install root when it exists, else the first PATH folder holding
// the CLI's file name (platform::search_path_dirs: absolute folders only).
std::optional<std::filesystem::path> find_cli(const std::filesystem::path& install_root);

// The variables added to the environment of update children.
std::vector<std::pair<std::string, std::string>> child_environment(const std::filesystem::path& home,
                                                                   const std::filesystem::path& install_root,
                                                                   std::uint32_t own_pid);

struct UpdateOptions {
    std::vector<std::optional<std::string>> args; // the program's command line after its path
    std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(20);
    HandoffTimings handoff;
    std::chrono::milliseconds relaunch_exit_delay{150};
    // Off: the desktop application is not started again at the end.
    bool relaunch = true;
    // Ends the process 3 s from now unless it has ended by then.
    std::function<void()> start_exit_watchdog;
    // How often the claim's time is written anew while the run holds it: well under the age at
    // which a claim counts as stale, so that only an updater that died or hung loses it.
    std::chrono::steady_clock::duration claim_refresh = std::chrono::seconds(60);
    // The wall clock of claim times, in seconds since 1970.
    std::function<std::uint64_t()> claim_clock = unix_seconds_now;
};

void emit_update_event(AppHandle& app, const bootstrap::BootstrapEvent& event);
void report_update_stage(AppHandle& app, std::string_view stage, bootstrap::StageState state,
                         std::optional<std::uint64_t> duration_ms, std::optional<std::string> error);
void report_update_line(AppHandle& app, std::optional<std::string_view> stage, std::string_view line,
                        powershell::OutputStream stream);

// The update task's body: success, or the failure. When another live updater holds the claim,
// nothing was run and the error's code is ClaimErrc::held (update/claim.hpp).
boost::asio::awaitable<Result<>> run_update(AppHandle& app, UpdateOptions options);

// The start_update command: starts one update task on the executor, or re-sends the manifest
// when one is already running. The app handle must outlive the task.
void start_update(AppHandle& app, const boost::asio::any_io_executor& executor, UpdateOptions options);
bool update_running();

// The real watchdog: a plain thread that waits 3 s, logs, and ends the process with code 0.
void start_process_exit_watchdog();

} // namespace brindle::update
