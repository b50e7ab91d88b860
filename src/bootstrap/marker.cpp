/*
 * Writes the completion marker. It creates the agent directory, takes the given commit pin or
 * otherwise asks the supplied reader for HEAD, builds the JSON content, and publishes it by
 * replacing the old file in one rename. git_head_commit is one reader that can be passed in: it
 * runs git in the folder and keeps its trimmed stdout.
 */
#include "bootstrap/marker.hpp"

#include <chrono>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/locations.hpp"
#include "platform/fs.hpp"
#include "platform/path_list.hpp"
#include "platform/process.hpp"
#include "powershell/stream_child.hpp"

#include <boost/asio/this_coro.hpp>

namespace brindle::bootstrap {
namespace fs = std::filesystem;

std::string marker_file_text(const nlohmann::json& marker) {
    // nlohmann::json objects keep their keys sorted by default, so the file's key order is fixed.
    // Invalid UTF-8 is replaced instead of thrown on.
    return marker.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

boost::asio::awaitable<std::optional<std::string>> git_head_commit(const fs::path& dir) {
    // Looked up here, not by the system: the child starts in dir, where a relative PATH entry
    // would name another folder.
    auto git = platform::find_on_path(platform::is_windows ? "git.exe" : "git");
    if (!git) co_return std::nullopt;
    platform::SpawnOptions o;
    o.program = std::move(*git);
    o.args = {"rev-parse", "HEAD"};
    o.working_dir = dir;
    auto child = platform::ChildProcess::spawn(co_await boost::asio::this_coro::executor, o);
    // When git cannot be started, the marker records no commit instead of failing the write.
    if (!child) co_return std::nullopt;
    std::string out;
    auto collect = [&](std::string_view line) {
        out += line;
        out += '\n';
    };
    // Stderr lines are discarded; only stdout forms the commit text.
    auto ignore = [](std::string_view) {};
    powershell::StreamChildOptions stream;
    stream.give_up_notice = "git exited but a surviving descendant still holds its output";
    stream.give_up_target = log::target::bootstrap;
    auto r = co_await powershell::stream_child(*child, collect, ignore, nullptr, std::move(stream));
    // A stream failure or a non-zero exit, such as running outside a repository, gives nullopt.
    if (!r || r->exit_code != 0) co_return std::nullopt;
    std::string text = utf8_lossy(out);
    auto head = trim_unicode(text);
    // Output that is blank after trimming gives nullopt, so the marker records null rather than an
    // empty string.
    if (head.empty()) co_return std::nullopt;
    co_return std::string(head);
}

nlohmann::json bootstrap_marker_content(std::uint64_t completed_at, const std::optional<std::string>& pinned_commit,
                                        const std::optional<std::string>& branch_pin) {
    // An absent pin becomes JSON null, so every marker has all four keys.
    auto text_or_null = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); };
    return {
        {"completedAtUnix", completed_at},
        {"pinnedBranch", text_or_null(branch_pin)},
        {"pinnedCommit", text_or_null(pinned_commit)},
        {"schemaVersion", 1},
    };
}

namespace {

Result<void> publish(const fs::path& marker, std::string_view bytes) {
    // Renamed over the older marker in one step: deleting it first would leave no marker at all
    // to a process killed in between.
    return platform::write_file_replacing(marker, bytes, [&](platform::ReplaceStep step, const fs::path& tmp) {
        using enum platform::ReplaceStep;
        // Each step supplies its own message. A Rename failure falls through to the message that
        // names both the temp file and the marker.
        switch (step) {
        case Create: return fmt::format("could not create temp bootstrap marker {}", path_to_utf8(tmp));
        case Write: return fmt::format("could not write temp bootstrap marker {}", path_to_utf8(tmp));
        case Flush: return fmt::format("could not flush temp bootstrap marker {}", path_to_utf8(tmp));
        case Rename: break;
        }
        return fmt::format("could not publish bootstrap marker {} \u2192 {}", path_to_utf8(tmp), path_to_utf8(marker));
    });
}

} // namespace

boost::asio::awaitable<Result<nlohmann::json>> write_bootstrap_marker(const fs::path& install_root,
                                                                      std::optional<std::string> commit_pin,
                                                                      std::optional<std::string> branch_pin,
                                                                      HeadCommitReader read_head) {
    const fs::path agent = paths::agent_dir(install_root);
    const fs::path marker = paths::completion_marker(install_root);

    if (auto r = platform::create_directories(agent); !r)
        co_return fail(std::move(r.error())
                           .context(fmt::format("could not create bootstrap marker directory {}", path_to_utf8(agent))));

    // Seconds since the Unix epoch, taken before any git lookup runs.
    std::uint64_t completed_at = unix_seconds_now();

    std::optional<std::string> pinned_commit;
    // A blank pin such as "  " counts as absent, so HEAD is read instead. With no reader, the
    // commit stays null.
    if (commit_pin && !is_blank(*commit_pin)) {
        pinned_commit = std::move(commit_pin);
    } else if (read_head) {
        pinned_commit = co_await read_head(agent);
    }

    nlohmann::json content = bootstrap_marker_content(completed_at, pinned_commit, branch_pin);
    // The content is logged and returned only after publish succeeds. The caller puts it into the
    // complete event.
    if (auto r = publish(marker, marker_file_text(content)); !r) co_return fail(std::move(r.error()));
    log::info(log::target::bootstrap, "bootstrap marker written", {log::Field::display("path", path_to_utf8(marker))});
    co_return content;
}

} // namespace brindle::bootstrap
