#pragma once
// Where the install script is downloaded from and which root certificates vouch for the site.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "install_script/script_file.hpp"

namespace brindle::install_script {

inline constexpr std::string_view download_folder_path = "/wp-content/uploads/brindle-agent";
inline constexpr std::string_view download_user_agent = "brindle-setup/0.0.1";
inline constexpr std::chrono::milliseconds download_time_limit{60'000};
// The largest script the download accepts, in bytes (a build setting).
extern const std::uint64_t script_size_limit;

struct DownloadOptions {
    // Host name of the download site, with an optional ":port".
    std::string host;
    // The trusted root certificates, PEM; nothing else is trusted.
    std::string root_certificates;
    // Covers connecting, the request, the response headers and the whole body.
    std::chrono::milliseconds time_limit = download_time_limit;
    // A body announced or grown past this many bytes fails the download.
    std::uint64_t size_limit = script_size_limit;
    // The public keys (PEM) whose signature a script needs before it runs. None: scripts run
    // unsigned, as in a build without keys.
    std::vector<std::string> script_keys{};
};

// The download site and the root certificate set this program was built with.
DownloadOptions built_in_download_options();

// The root certificates embedded at build time, PEM.
std::string_view built_in_root_certificates();

// The script signing keys the program was built with (BRINDLE_SCRIPT_KEYS), PEM; possibly none.
std::vector<std::string> built_in_script_keys();

// "https://<host>/wp-content/uploads/brindle-agent/install.ps1" (or "/install.sh")
std::string download_url(const DownloadOptions& options, ScriptKind kind);

// The script's address followed by ".sig": where its detached signature is served.
std::string signature_url(const DownloadOptions& options, ScriptKind kind);

} // namespace brindle::install_script
