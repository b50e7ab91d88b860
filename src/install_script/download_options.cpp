/*
 * Builds the settings every script download uses: the built-in host, embedded root certificates,
 * time and size limits and signing keys, plus root certificates named by an environment variable.
 * That variable's file is read and logged once per process, and its result is kept. A usable file
 * adds its PEM to the trusted roots; an unusable one is stored as the options' trust error, so
 * downloads fail later instead of the process failing at start-up. The script and signature
 * addresses are built here from the host.
 */
#include "install_script/download_options.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "install_script/build_settings.hpp"
#include "log/logger.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/https_roots.hpp"

namespace brindle::install_script {

// Taken from the build setting, so the limit cannot change while the program runs.
const std::uint64_t script_size_limit = BRINDLE_MAX_SCRIPT_BYTES;

// The context lambda gives both failure points the same outer message, naming the file and the
// variable.
Result<ExtraRoots> read_extra_roots(const std::filesystem::path& file) {
    auto context = [&] {
        return fmt::format("reading the extra root certificates {} named by {}", path_to_utf8(file), extra_roots_variable);
    };
    auto pem = platform::read_file(file);
    if (!pem) return fail(std::move(pem.error()).context(context()));
    auto subjects = platform::certificate_subjects(*pem);
    if (!subjects) return fail(std::move(subjects.error()).context(context()));
    return ExtraRoots{file, std::move(*pem), std::move(*subjects)};
}

Result<std::optional<ExtraRoots>> extra_roots_from_environment() {
    auto value = platform::env_utf8(extra_roots_variable);
    // An empty value counts as unset. A value that is set but cannot be decoded becomes an error
    // rather than being ignored, because env_is_set tells it apart from an absent variable.
    if (!value || value->empty()) {
        if (platform::env_is_set(extra_roots_variable) && !value)
            return failf("{} is not valid Unicode", extra_roots_variable);
        return std::nullopt;
    }
    auto roots = read_extra_roots(path_from_utf8(*value));
    if (!roots) return fail(std::move(roots.error()));
    return std::optional<ExtraRoots>(std::move(*roots));
}

// An error leaves the roots untouched and only records trust_error. A missing newline is added
// first so that the extra PEM starts on its own line rather than running on from the last built-in
// block.
DownloadOptions with_extra_roots(DownloadOptions options, const Result<std::optional<ExtraRoots>>& extra) {
    if (!extra) {
        options.trust_error = extra.error();
    } else if (*extra) {
        if (!options.root_certificates.empty() && !options.root_certificates.ends_with('\n'))
            options.root_certificates += '\n';
        options.root_certificates += (*extra)->pem;
    }
    return options;
}

namespace {

// Read at the first download of the process; a later change of the file or the variable is not
// seen, so that every download of a run trusts the same roots.
const Result<std::optional<ExtraRoots>>& process_extra_roots() {
    // A function-local static runs this initializer once, even across threads, so the log lines
    // appear once per process.
    static const Result<std::optional<ExtraRoots>> roots = [] {
        auto r = extra_roots_from_environment();
        if (!r) {
            log::error(log::target::bootstrap, "extra root certificates unusable", {log::error_field("err", r.error())});
        } else if (*r) {
            for (const auto& subject : (*r)->subjects)
                log::info(log::target::bootstrap, "extra root certificate trusted",
                          {log::Field::display("path", path_to_utf8((*r)->file)), log::Field::display("subject", subject)});
        }
        return r;
    }();
    return roots;
}

} // namespace

DownloadOptions built_in_download_options() {
    DownloadOptions options{std::string(BRINDLE_DOWNLOAD_HOST), std::string(built_in_root_certificates()),
                            download_time_limit, script_size_limit, built_in_script_keys()};
    return with_extra_roots(std::move(options), process_extra_roots());
}

std::string signature_url(const DownloadOptions& options, ScriptKind kind) { return download_url(options, kind) + ".sig"; }

// The host, including any ":port", goes straight after the scheme, followed by the folder and the
// kind's file path.
std::string download_url(const DownloadOptions& options, ScriptKind kind) {
    std::string url = "https://";
    url += options.host;
    url += download_folder_path;
    url += download_file_path(kind);
    return url;
}

} // namespace brindle::install_script
