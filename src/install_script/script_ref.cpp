/*
 * Picks the ref that names the script and maps it to a cache file path. choose_script_ref prefers
 * a valid commit over a branch. cache_file_name turns the ref into a file-system-safe name under
 * the script cache directory.
 */
#include "install_script/script_ref.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "install_script/pins.hpp"
#include "paths/locations.hpp"

namespace brindle::install_script {

Result<ScriptRef> choose_script_ref(const std::optional<std::string>& commit_pin,
                                    const std::optional<std::string>& branch_pin) {
    // A commit pin that is not a SHA causes no failure when a non-blank branch pin is present; the
    // branch wins.
    if (commit_pin && is_git_sha(*commit_pin)) return ScriptRef{ScriptRef::Kind::Immutable, *commit_pin};
    if (branch_pin && !is_blank(*branch_pin)) return ScriptRef{ScriptRef::Kind::Mutable, *branch_pin};
    // This is reached only when the branch is missing or blank. A commit pin present here is known
    // not to be a SHA.
    if (commit_pin) return failf("install script pin commit `{}` is not a valid git SHA", *commit_pin);
    return fail("no install-script pin supplied \u2014 installer cannot resolve a script source");
}

namespace {
bool kept_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}
} // namespace

std::string cache_file_name(std::string_view ref, ScriptKind kind) {
    std::string name = "install-";
    for (std::size_t i = 0; i < ref.size();) {
        auto c = static_cast<unsigned char>(ref[i]);
        if (kept_as_is(c)) {
            name += static_cast<char>(c);
            ++i;
            continue;
        }
        name += '_';
        // One "_" per character: skip the continuation bytes of a multi-byte UTF-8 sequence.
        ++i;
        // Lead bytes of 0xC0 and above start a multi-byte sequence, and its continuation bytes are
        // skipped. So "é" (0xC3 0xA9) becomes a single "_", and "feat/é" gives
        // "install-feat__.sh". A stray continuation byte gets its own "_".
        if (c >= 0xC0)
            while (i < ref.size() && (static_cast<unsigned char>(ref[i]) & 0xC0) == 0x80) ++i;
    }
    name += '.';
    name += script_extension(kind);
    return name;
}

std::filesystem::path cache_path(const std::filesystem::path& home, const ScriptRef& ref, ScriptKind kind) {
    return paths::script_cache_dir(home) / cache_file_name(ref.text, kind);
}

} // namespace brindle::install_script
