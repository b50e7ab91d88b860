#pragma once
// One installation from beginning to end: settle the pins, resolve the install script, ask it
// for its stages, run them one by one with retries and cancellation, write the completion
// marker, stage the updater and report completion.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "bootstrap/args.hpp"
#include "bootstrap/marker.hpp"
#include "install_script/download_options.hpp"
#include "base/app_handle.hpp"
#include "powershell/protocol_types.hpp"
#include "powershell/script_kind.hpp"

namespace brindle::bootstrap {

inline constexpr int stage_attempt_limit = 3;

struct BootstrapRunOptions {
    install_script::ScriptKind kind = install_script::native_script_kind;
    install_script::DownloadOptions download = install_script::built_in_download_options();
    std::chrono::milliseconds retry_pause{500};
    // Reads a checkout's HEAD for the marker when no commit pin is in force.
    HeadCommitReader read_head = git_head_commit;
    // False for a run without a window: a stage that needs the user's input cannot get it there
    // and would wait for ever, so the run ends before the first stage instead.
    bool can_ask_user = true;
};

// The failure of a run that cannot ask for the input the stage needs.
std::string needs_user_input_text(const powershell::StageInfo& stage);

// Sends a notice to the user as a log line without a stage, and to the log.
void report_line(AppHandle& app, std::string_view text);

// Ends with the installed agent directory as text, or with the error whose message the
// bootstrap record keeps.
boost::asio::awaitable<Result<std::string>> run_bootstrap(AppHandle& app, StartBootstrapArgs args,
                                                          std::shared_ptr<CancelChannel> cancel,
                                                          BootstrapRunOptions options = {});

} // namespace brindle::bootstrap
