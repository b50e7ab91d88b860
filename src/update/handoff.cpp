/*
 * Waits, during an update, for the product's running backend to let go of the install files, and
 * ends it by force when it does not. run_handoff polls held_or_running until the files are free or
 * the deadline passes. It then uses find_backend_shims to find processes whose image or script
 * path matches the product CLI, and kill_shim_trees ends each of them with its descendants, as a
 * process snapshot shows them. After a settle pause it checks the files once more and reports the
 * result. This updater, other processes running its image, and the trees below them are spared
 * throughout.
 */
#include "update/handoff.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/locations.hpp"
#include "platform/fs.hpp"
#include "platform/process_query.hpp"

namespace brindle::update {
namespace fs = std::filesystem;
namespace asio = boost::asio;

std::vector<fs::path> install_files(const fs::path& install_root) {
    auto archives = paths::desktop_archives(install_root);
    // The CLI must come first: held_or_running takes files.front() as the CLI.
    return {paths::product_cli(install_root), archives[0], archives[1]};
}

std::vector<fs::path> held_install_files(const std::vector<fs::path>& files) {
    std::vector<fs::path> held;
    for (const auto& f : files)
        if (platform::file_is_held(f)) held.push_back(f);
    return held;
}

// Folds only ASCII case and does no path normalisation: "C:\App" matches "c:\app", but a relative
// path never matches its absolute form.
bool same_image_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

namespace {

// A script run by an interpreter shows the interpreter as its image, so the script path is checked
// too.
bool runs_shim(const platform::ProcessImage& p, std::string_view shim) {
    return same_image_path(p.image_path, shim) || (!p.script_path.empty() && same_image_path(p.script_path, shim));
}

// Other updaters of this program, as the snapshot of images shows them, with their runs.
std::vector<std::uint32_t> other_updaters(const std::vector<platform::ProcessImage>& images, bool with_runs) {
    // If this updater's own path is unknown, no other updater is recognised, and only this process
    // is spared.
    auto own_image = platform::current_exe_path();
    if (!own_image) return {};
    const auto own = platform::current_pid();
    const std::string image = path_to_utf8(*own_image);
    // Without runs, only the matching processes themselves are returned. With runs, their
    // descendants from a fresh snapshot are added, and an empty list comes back if that snapshot
    // fails.
    if (!with_runs) {
        std::vector<std::uint32_t> updaters;
        for (const auto& p : images)
            if (p.pid != own && same_image_path(p.image_path, image)) updaters.push_back(p.pid);
        return updaters;
    }
    auto processes = platform::process_snapshot();
    if (!processes) return {};
    return other_updater_runs(images, *processes, image, own);
}

bool contains(const std::vector<std::uint32_t>& pids, std::uint32_t pid) { return std::ranges::find(pids, pid) != pids.end(); }

ShimScan scan_for_shims(const fs::path& shim) {
    ShimScan scan;
    auto images = platform::process_images();
    if (!images) return scan;
    const std::string want = path_to_utf8(shim);
    const auto own = platform::current_pid();
    // Updaters and their runs are neither counted as inspected nor matched, so they are never
    // reported as shims.
    const auto others = other_updaters(*images, true);
    for (const auto& p : *images) {
        if (p.pid == own || contains(others, p.pid)) continue;
        ++scan.inspected;
        if (runs_shim(p, want)) scan.pids.push_back(p.pid);
    }
    return scan;
}

} // namespace

ShimScan find_backend_shims(const fs::path& shim) {
    auto scan = scan_for_shims(shim);
    // Logs only when there were candidates and none matched.
    if (scan.pids.empty() && scan.inspected > 0)
        log::debug(log::target::update, "no queryable process image matched the backend shim path",
                   {log::Field::display("expected_shim", path_to_utf8(shim)),
                    log::Field("inspected_candidates", scan.inspected)});
    return scan;
}

namespace {

const platform::ProcessEntry* entry_of(const std::vector<platform::ProcessEntry>& processes, std::uint32_t pid) {
    auto found = std::ranges::find(processes, pid, &platform::ProcessEntry::pid);
    return found == processes.end() ? nullptr : &*found;
}

} // namespace

std::vector<std::uint32_t> shim_tree(const std::vector<platform::ProcessEntry>& processes, std::uint32_t shim,
                                     std::uint32_t spare) {
    return shim_tree(processes, shim, std::vector<std::uint32_t>{spare});
}

std::vector<std::uint32_t> shim_tree(const std::vector<platform::ProcessEntry>& processes, std::uint32_t shim,
                                     const std::vector<std::uint32_t>& spare) {
    std::vector<std::uint32_t> tree;
    // A spared shim gives an empty tree.
    if (contains(spare, shim)) return tree;
    tree.push_back(shim);
    // Breadth-first: the index loop reads entries appended during the walk, which a range-for over
    // tree would not survive. Sparing a process also cuts off its descendants. Example: shim 10
    // with child 11 and grandchild 12, and 11 spared, gives {10}.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto parent = tree[i];
        const auto* parent_entry = entry_of(processes, parent);
        for (const auto& p : processes) {
            if (p.parent != parent || contains(spare, p.pid) || contains(tree, p.pid)) continue;
            // A child cannot be older than its parent: this one names a parent id that a later
            // process has taken over since.
            if (parent_entry && parent_entry->started_ms && p.started_ms && *p.started_ms < *parent_entry->started_ms)
                continue;
            tree.push_back(p.pid);
        }
    }
    return tree;
}

std::vector<std::uint32_t> other_updater_runs(const std::vector<platform::ProcessImage>& images,
                                              const std::vector<platform::ProcessEntry>& processes,
                                              std::string_view own_image, std::uint32_t own) {
    std::vector<std::uint32_t> runs;
    for (const auto& p : images) {
        // A pid already collected as part of another updater's run is not walked again. Passing
        // own as the spare keeps this updater and everything below it out.
        if (p.pid == own || contains(runs, p.pid) || !same_image_path(p.image_path, own_image)) continue;
        for (auto pid : shim_tree(processes, p.pid, own))
            if (!contains(runs, pid)) runs.push_back(pid);
    }
    return runs;
}

namespace {

std::string joined(const std::vector<fs::path>& files) {
    std::string out;
    for (const auto& f : files) {
        if (!out.empty()) out += ", ";
        out += path_to_utf8(f);
    }
    return out;
}

// Waits on the coroutine's executor without blocking its thread.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// The held install files, counting the CLI as held while a backend process runs it: a CLI that
// is a script runs as its interpreter and leaves its own file writable.
std::vector<fs::path> held_or_running(const std::vector<fs::path>& files) {
    auto held = held_install_files(files);
    const fs::path& cli = files.front();
    // held_install_files keeps the order of files, so a held CLI is first. The check avoids
    // listing it twice, and the insert keeps it at the front.
    if ((held.empty() || held.front() != cli) && !scan_for_shims(cli).pids.empty()) held.insert(held.begin(), cli);
    return held;
}

// Ends each shim with its descendants, except this updater and its own children: the product's
// backend may be the one that started the update. Each is ended only as the snapshot saw it: one
// that has ended since may have left its id to another process, which is spared.
void kill_shim_trees(const std::vector<std::uint32_t>& shims) {
    // One snapshot serves every shim. If it fails, each shim is killed by id alone, without its
    // tree or a start time.
    auto processes = platform::process_snapshot();
    // Other updaters below a shim (the product started them) are spared with their runs, as
    // this one is.
    std::vector<std::uint32_t> spare{platform::current_pid()};
    // Only the other updaters' own ids are needed here: shim_tree stops at a spared process, so
    // their children are spared with them.
    if (auto images = platform::process_images())
        for (auto pid : other_updaters(*images, false)) spare.push_back(pid);
    for (auto shim : shims) {
        if (!processes) {
            platform::kill_process(shim);
            continue;
        }
        for (auto pid : shim_tree(*processes, shim, spare))
            if (const auto* entry = entry_of(*processes, pid)) platform::kill_process(pid, entry->started_ms);
    }
}

} // namespace

asio::awaitable<void> run_handoff(const fs::path& install_root, LineReporter report, HandoffTimings timings) {
    const auto files = install_files(install_root);
    report("[handoff] waiting for Brindle Agent to exit\u2026");
    // A steady clock keeps wall-clock changes from moving the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timings.deadline;
    std::vector<fs::path> held;
    for (;;) {
        held = held_or_running(files);
        if (held.empty()) co_return;
        // The files are checked at least once, even with a zero deadline.
        if (std::chrono::steady_clock::now() >= deadline) break;
        co_await sleep_for(timings.poll);
    }

    report(fmt::format("[handoff] Brindle Agent still holding install files ({}); locating backend shims\u2026",
                       joined(held)));
    const fs::path shim = paths::product_cli(install_root);
    auto scan = find_backend_shims(shim);
    // Even without a match, the settle pause and final check still run.
    if (scan.pids.empty()) {
        report("[handoff] no installed backend shim matched the force-kill fallback");
    } else {
        for (auto pid : scan.pids)
            report(fmt::format("[handoff] force-killing backend shim PID {} ({})", pid, path_to_utf8(shim)));
        kill_shim_trees(scan.pids);
    }

    co_await sleep_for(timings.settle);
    held = held_or_running(files);
    // Files still held are only reported: the handoff returns normally either way.
    if (!held.empty())
        report(fmt::format("[handoff] install files still locked ({}); proceeding (--force + quarantine will handle it)",
                           joined(held)));
    else
        report("[handoff] install files freed after force-kill");
}

} // namespace brindle::update
