/*
 * Resolves which install script file to run. The pins are validated first. Then a developer
 * checkout is used if the environment variable points at one that holds the script; otherwise the
 * cache or a download keyed by the chosen ref. An immutable ref reuses a cached copy that passes
 * its check, while a mutable ref always downloads and may fall back to its stale copy. The
 * presence of script keys decides whether cached copies are signature-checked, and a copy that
 * fails is removed along with its signature.
 */
#include "install_script/resolve.hpp"

#include <fmt/format.h>

#include "base/absolute_path.hpp"
#include "base/text.hpp"
#include "install_script/download.hpp"
#include "install_script/pins.hpp"
#include "install_script/script_ref.hpp"
#include "install_script/signature.hpp"
#include "install_script/upgrade.hpp"
#include "log/logger.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> dev_checkout_script(ScriptKind kind) {
    auto root = platform::env_utf8(dev_repo_root_variable);
    if (!root) return std::nullopt;
    fs::path script = absolute_path(path_from_utf8(*root)) / "scripts" / script_file_name(kind);
    if (!platform::something_exists(script)) return std::nullopt;
    return script;
}

} // namespace

boost::asio::awaitable<Result<ResolvedScript>> resolve_install_script(std::optional<std::string> commit_pin,
                                                                     std::optional<std::string> branch_pin,
                                                                     fs::path home, ReportLine report_line,
                                                                     ScriptKind kind, DownloadOptions download) {
    // Before anything else, the dev checkout too: the pins are handed on to the script.
    auto pins = check_pins(commit_pin, branch_pin);
    if (!pins) co_return fail(std::move(pins.error()));
    // From here on the pins are the checked ones, so a blank pin counts as none both in the
    // ResolvedScript and in choose_script_ref.
    commit_pin = std::move(pins->commit);
    branch_pin = std::move(pins->branch);
    const std::string_view file_name = script_file_name(kind);
    // The cached script's path is handed to a child that runs in another folder.
    home = absolute_path(home);
    auto resolved = [&](fs::path path, ScriptSource source) {
        return ResolvedScript{std::move(path), source, commit_pin, branch_pin};
    };
    // Signing is on exactly when the download options carry at least one key.
    const bool signed_only = !download.script_keys.empty();
    if (!signed_only)
        log::warn(log::target::bootstrap, "install script signatures not checked",
                  {log::Field::display("reason", "built without script signing keys")});

    if (auto dev = dev_checkout_script(kind)) {
        report_line(fmt::format("[bootstrap] dev mode \u2014 using local {} at {}", file_name, path_to_utf8(*dev)));
        if (signed_only)
            report_line(fmt::format("[bootstrap] dev mode \u2014 the signature of {} is not checked", file_name));
        co_return resolved(std::move(*dev), ScriptSource::DevCheckout);
    }

    auto ref = choose_script_ref(commit_pin, branch_pin);
    if (!ref) co_return fail(std::move(ref.error()));
    const std::string_view shown_ref = short_ref(ref->text);
    // The cache file is named after the unshortened ref text, so a 40-digit SHA and its 12-digit
    // prefix get separate cache files.
    fs::path cached = cache_path(home, *ref, kind);
    // A cached copy whose signature does not verify is deleted with its signature, so that only a
    // fresh download can take its place.
    auto refuse_cached = [&](const Error& why) {
        report_line(fmt::format("[bootstrap] WARNING: {:#}; removing it", why));
        platform::remove_file_quietly(cached);
        platform::remove_file_quietly(signature_path(cached));
    };

    bool stale_copy = false;
    std::optional<Error> refused;
    if (platform::something_exists(cached)) {
        if (ref->immutable()) {
            // Without keys the check is skipped and an empty success stands in, so any existing
            // cached copy of a commit is used.
            auto checked = signed_only ? check_cached_script(cached, download.script_keys, kind) : Result<void>{};
            if (checked) {
                report_line(fmt::format("[bootstrap] using cached {} for {}", file_name, shown_ref));
                upgrade_cached_script(cached, report_line, kind);
                co_return resolved(std::move(cached), ScriptSource::Cached);
            }
            // A cached commit that fails its check falls through to a download. `refused` keeps
            // the reason, so a failed download reports both.
            refuse_cached(checked.error());
            refused = std::move(checked.error());
        } else {
            // A mutable ref's copy is never used directly; it serves only as a fallback if the
            // download fails.
            stale_copy = true;
        }
    }

    report_line(fmt::format("[bootstrap] downloading {} for {} {} from {}", file_name,
                            ref->immutable() ? "commit" : "mutable ref", shown_ref, download.host));
    // The keys are copied before `download` is moved into download_script, because the stale-copy
    // check below still needs them.
    const std::vector<std::string> keys = download.script_keys;
    // An extra roots file that cannot be used is the administrator's to mend: running yesterday's
    // script past it would hide that every download now fails.
    const bool trust_broken = download.trust_error.has_value();
    // On success the file at the cached path is the script returned, marked Downloaded.
    auto downloaded = co_await download_script(cached, std::move(download), kind);
    if (downloaded) {
        report_line(fmt::format("[bootstrap] cached to {}", path_to_utf8(cached)));
        co_return resolved(std::move(cached), ScriptSource::Downloaded);
    }
    if (refused)
        co_return fail(std::move(downloaded.error())
                           .context(fmt::format("{:#}, and downloading it again failed", *refused)));
    // Without a stale copy there is nothing to fall back on. With a broken extra roots file the
    // fallback is refused for the reason given above.
    if (!stale_copy || trust_broken) co_return fail(std::move(downloaded.error()));

    if (signed_only) {
        // The stale copy stands in only when it verifies too.
        if (auto checked = check_cached_script(cached, keys, kind); !checked) {
            refuse_cached(checked.error());
            co_return fail(std::move(downloaded.error())
                               .context(fmt::format("{:#}, and refreshing mutable ref {} failed", checked.error(),
                                                    shown_ref)));
        }
    }
    report_line(fmt::format("[bootstrap] WARNING: refresh failed for mutable ref {}; using stale cached {} at {}: {:#}",
                            shown_ref, file_name, path_to_utf8(cached), downloaded.error()));
    // The stale copy gets the same byte-order-mark upgrade as a cache hit before it is returned.
    upgrade_cached_script(cached, report_line, kind);
    co_return resolved(std::move(cached), ScriptSource::Cached);
}

} // namespace brindle::install_script
