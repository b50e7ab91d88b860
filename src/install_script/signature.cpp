/*
 * Verifies a script's detached signature against the built-in public keys, both for bytes in
 * memory and for a cached copy with its .sig file on disk. check_cached_script reads both files,
 * applies the signature size limit, and hands off to check_script_signature. That function tries
 * each key against the script bytes and, for a PowerShell copy that begins with a byte-order mark,
 * against the bytes after the mark as well.
 */
#include "install_script/signature.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "install_script/bom.hpp"
#include "platform/fs.hpp"
#include "platform/signature.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

std::string signature_file_name(ScriptKind kind) { return fmt::format("{}.sig", script_file_name(kind)); }

fs::path signature_path(const fs::path& script) {
    fs::path out = script;
    out += ".sig";
    return out;
}

std::string signature_failure_text(std::string_view what) {
    return fmt::format("the signature of {} did not verify", what);
}

Result<void> check_script_signature(std::string_view script, std::string_view signature,
                                    const std::vector<std::string>& keys, ScriptKind kind) {
    const std::string sig_name = signature_file_name(kind);
    // A signature that does not parse as DER fails once up front, before any key is tried, so the
    // error names the format rather than every key.
    if (!platform::p256_signature_from_der(signature))
        return failf("{} is not a DER-encoded ECDSA P-256 signature ({} bytes)", sig_name, signature.size());
    std::vector<std::string_view> candidates{script};
    if (uses_utf8_bom(kind) && has_utf8_bom(script)) candidates.push_back(script.substr(utf8_bom.size()));
    std::optional<Error> key_error;
    for (const auto& key : keys) {
        for (std::string_view bytes : candidates) {
            auto verified = platform::verify_p256_sha256(key, bytes, signature);
            // An error, unlike a false result, means this key could not be used at all. Only the
            // first such error is kept, and the loop moves on to the next key.
            if (!verified) {
                if (!key_error) key_error = std::move(verified.error());
                break;
            }
            // A false result means this key and these bytes do not match, so the next candidate or
            // key is tried.
            if (*verified) return {};
        }
    }
    // Example text: "install.sh.sig matches none of the 2 built-in keys". With an empty key list
    // both loops are skipped and this reports 0 keys.
    Error e(fmt::format("{} matches none of the {} built-in key{}", sig_name, keys.size(), keys.size() == 1 ? "" : "s"));
    // When some key could not be used, that key's error becomes the root, with the no-match text
    // as its context.
    if (key_error) e = std::move(*key_error).context(e.message());
    return fail(std::move(e));
}

Result<void> check_cached_script(const fs::path& script, const std::vector<std::string>& keys, ScriptKind kind) {
    const std::string what = fmt::format("the cached {} at {}", script_file_name(kind), path_to_utf8(script));
    auto checked = [&]() -> Result<void> {
        auto bytes = platform::read_file(script);
        if (!bytes) return fail(std::move(bytes.error()).context("reading the script"));
        const fs::path sig_path = signature_path(script);
        // The signature file's existence is checked first, so a missing signature gets its own
        // message rather than a read error.
        if (!platform::something_exists(sig_path)) return failf("no {} beside it", signature_file_name(kind));
        auto signature = platform::read_file(sig_path);
        if (!signature) return fail(std::move(signature.error()).context(fmt::format("reading {}", path_to_utf8(sig_path))));
        if (signature->size() > signature_size_limit)
            return failf("{} is larger than the limit of {} bytes", path_to_utf8(sig_path), signature_size_limit);
        return check_script_signature(*bytes, *signature, keys, kind);
    }();
    // Every inner failure is wrapped so the outermost text names the cached copy being checked.
    if (!checked) return fail(std::move(checked.error()).context(signature_failure_text(what)));
    return {};
}

} // namespace brindle::install_script
