#pragma once
// Every file and folder the setup program reads or writes under the product home, in one place.
// Names that differ between Windows and POSIX builds are decided here.

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/system.hpp"

namespace brindle::paths {

namespace fs = std::filesystem;

inline constexpr std::string_view staged_installer_name = platform::is_windows ? "brindle-setup.exe" : "brindle-setup";
inline constexpr std::string_view desktop_exe_name = platform::is_windows ? "BrindleAgent.exe" : "BrindleAgent";
inline constexpr std::array<std::string_view, 2> desktop_build_folders =
    platform::is_windows ? std::array<std::string_view, 2>{"win-unpacked", "win-arm64-unpacked"}
                         : std::array<std::string_view, 2>{"linux-unpacked", "linux-arm64-unpacked"};

// <home>/logs
inline fs::path logs_dir(const fs::path& home) { return home / "logs"; }
// <home>/logs/bootstrap-installer.log
inline fs::path installer_log(const fs::path& home) { return logs_dir(home) / "bootstrap-installer.log"; }
// <home>/logs/update.log, written by the product's CLI during an update
inline fs::path update_log(const fs::path& home) { return logs_dir(home) / "update.log"; }
// <home>/bootstrap-cache
inline fs::path script_cache_dir(const fs::path& home) { return home / "bootstrap-cache"; }
// <home>/brindle-setup(.exe): the staged updater
inline fs::path staged_installer(const fs::path& home) { return home / staged_installer_name; }
// <home>/.tallow-update-in-progress: the update claim marker
inline fs::path update_claim_marker(const fs::path& home) { return home / ".tallow-update-in-progress"; }
// <home>/.brindle-install.lock: locked by the install running in this home
inline fs::path install_lock(const fs::path& home) { return home / ".brindle-install.lock"; }
// <home>/webview2: the window's browser data (the WebView2 user data folder), and the WebView2
// loader the Windows build unpacks there
inline fs::path webview_dir(const fs::path& home) { return home / "webview2"; }
// <home>/node/bin: put on the search path of update children
inline fs::path node_bin_dir(const fs::path& home) { return home / "node" / "bin"; }

// <root>/brindle-agent: the installed agent directory (the install root of update mode)
inline fs::path agent_dir(const fs::path& root) { return root / "brindle-agent"; }
// <root>/brindle-agent/.brindle-bootstrap-complete
inline fs::path completion_marker(const fs::path& root) { return agent_dir(root) / ".brindle-bootstrap-complete"; }

// The product CLI under an agent directory.
inline fs::path product_cli(const fs::path& agent) {
    if constexpr (platform::is_windows) return agent / "venv" / "Scripts" / "brindle-agent.exe";
    return agent / "venv" / "bin" / "brindle-agent";
}
// The folder of the product CLI (put on the search path of update children).
inline fs::path product_cli_dir(const fs::path& agent) { return product_cli(agent).parent_path(); }
// <agent>/apps/desktop/release
inline fs::path desktop_release_dir(const fs::path& agent) { return agent / "apps" / "desktop" / "release"; }
// The desktop builds, in the order they are tried.
inline std::array<fs::path, 2> desktop_executables(const fs::path& agent) {
    auto release = desktop_release_dir(agent);
    return {release / desktop_build_folders[0] / desktop_exe_name, release / desktop_build_folders[1] / desktop_exe_name};
}
// The desktop archives watched during the update hand-off.
inline std::array<fs::path, 2> desktop_archives(const fs::path& agent) {
    auto release = desktop_release_dir(agent);
    return {release / desktop_build_folders[0] / "resources" / "app.asar",
            release / desktop_build_folders[1] / "resources" / "app.asar"};
}

} // namespace brindle::paths
