#pragma once
// Decides which install script to run: a developer checkout, the script cache, or a fresh
// download into the cache.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "install_script/download_options.hpp"
#include "install_script/resolved_script.hpp"
#include "install_script/script_file.hpp"

namespace brindle::install_script {

inline constexpr std::string_view dev_repo_root_variable = "BRINDLE_SETUP_DEV_REPO_ROOT";

// Pins that check_pins refuses end the resolution before anything else. Every notice goes
// through `report_line`. An immutable (commit) ref found in the cache is used
// without contacting the network; a mutable (branch) ref is downloaded on every run and falls
// back to a stale cached copy when the download fails. With script keys in `download`, a cached
// copy is used only when its cached signature verifies: one that does not is removed (and an
// immutable ref's is downloaded again once), and a download must verify before it is stored.
// Developer checkouts are never checked. Without keys, nothing is checked, which is logged once.
boost::asio::awaitable<Result<ResolvedScript>> resolve_install_script(
    std::optional<std::string> commit_pin, std::optional<std::string> branch_pin, std::filesystem::path home,
    ReportLine report_line, ScriptKind kind = native_script_kind,
    DownloadOptions download = built_in_download_options());

} // namespace brindle::install_script
