#pragma once
// Where the install script is downloaded from and which root certificates vouch for the site.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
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
    // Why the trusted roots are not what the administrator set up (an extra roots file that cannot
    // be used): every download fails with it rather than going on without those roots.
    std::optional<Error> trust_error{};
};

// The environment variable naming a PEM file of root certificates trusted in addition to the
// built-in ones: the root of a company proxy that inspects TLS, for example.
inline constexpr std::string_view extra_roots_variable = "BRINDLE_EXTRA_CA_CERTS";

struct ExtraRoots {
    std::filesystem::path file;
    std::string pem;
    // One per certificate, in the file's order.
    std::vector<std::string> subjects;
};

// The certificates of the file. A file that cannot be read or holds no readable certificate is an
// error under "reading the extra root certificates <file> named by BRINDLE_EXTRA_CA_CERTS".
Result<ExtraRoots> read_extra_roots(const std::filesystem::path& file);

// The file the variable names, read now; nothing when it is unset or empty.
Result<std::optional<ExtraRoots>> extra_roots_from_environment();

// `options` trusting the extra roots as well, or failing every download with their error.
DownloadOptions with_extra_roots(DownloadOptions options, const Result<std::optional<ExtraRoots>>& extra);

// The download site and the root certificate set this program was built with, with the extra roots
// of the environment (read once per process, each certificate's subject logged).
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
