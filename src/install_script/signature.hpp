#pragma once
// The detached signature beside the install script: "install.ps1.sig" / "install.sh.sig", the DER
// ECDSA P-256 / SHA-256 signature of the script's exact bytes as the download site serves them
// (scripts/sign-script makes it). The script runs only when the signature verifies under one of
// the keys this program was built with.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "install_script/script_file.hpp"

namespace brindle::install_script {

// A signature file larger than this is refused unread (a DER P-256 signature is at most 72 bytes).
inline constexpr std::uint64_t signature_size_limit = 4096;

// The file name or path with ".sig" appended: "install.sh" -> "install.sh.sig".
std::string signature_file_name(ScriptKind kind);
std::filesystem::path signature_path(const std::filesystem::path& script);

// "the signature of {what} did not verify", where `what` names the script checked.
std::string signature_failure_text(std::string_view what);

// Checks the script's bytes against the signature under each key (PEM public keys) until one
// verifies. A PowerShell script is stored with the UTF-8 byte-order mark put in front, so a
// stored copy that begins with the mark also verifies when its bytes after the mark do. The error
// says why none did.
Result<void> check_script_signature(std::string_view script, std::string_view signature,
                                    const std::vector<std::string>& keys, ScriptKind kind);

// The same for a cached copy and the signature cached beside it. The error's outermost text is
// signature_failure_text naming the cached copy.
Result<void> check_cached_script(const std::filesystem::path& script, const std::vector<std::string>& keys,
                                 ScriptKind kind);

} // namespace brindle::install_script
