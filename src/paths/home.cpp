/*
 * Finds the product home from the environment or from platform folders, recomputing it on every
 * call. It places the log paths and the staged installer copy under that home.
 */
#include "paths/home.hpp"

#include "base/absolute_path.hpp"
#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/locations.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"

namespace brindle::paths {

std::filesystem::path resolve_home() {
    // Made absolute against the working folder, which the program never changes: children
    // run in other folders and must find the same home.
    if (auto v = platform::env_utf8("BRINDLE_HOME"); v && !is_blank(*v)) return absolute_path(path_from_utf8(*v));
    if (auto local = platform::local_app_data_dir()) return *local / "BrindleAgent";
    if (auto profile = platform::profile_dir()) return *profile / ".brindle-agent";
    // The last resort is relative to the working folder and is made absolute in the same way as
    // the environment value.
    return absolute_path(".brindle-agent");
}

Result<void> prepare_home() {
    const auto home = resolve_home();
    // The operating-system error is kept and wrapped with the home path as context.
    if (auto r = platform::ensure_private_dir(home); !r)
        return fail(std::move(r.error()).context(fmt::format("cannot use the product home {}", path_to_utf8(home))));
    return {};
}

std::filesystem::path log_dir() { return logs_dir(resolve_home()); }

std::filesystem::path log_file_path() { return installer_log(resolve_home()); }

Result<void> copy_installer_to_home() {
    auto src = platform::current_exe_path();
    if (!src) return fail(std::move(src.error()));
    auto dest = staged_installer(resolve_home());

    auto src_canon = platform::canonical_path(*src);
    auto dest_canon = platform::canonical_path(dest);
    // The destination may not exist yet, so canonical_path can fail; the raw paths are then
    // compared instead.
    bool same = (src_canon && dest_canon) ? *src_canon == *dest_canon : *src == dest;
    if (same) {
        log::info(log::target::paths, "installer already at destination; skipping self-copy",
                  {log::Field::display("dest", path_to_utf8(dest))});
        return {};
    }
    if (dest.has_parent_path()) {
        if (auto r = platform::create_directories(dest.parent_path()); !r) return r;
    }
    if (auto r = platform::copy_file_replace(*src, dest); !r) return r;
    log::info(log::target::paths, "copied installer to BRINDLE_HOME",
              {log::Field::display("src", path_to_utf8(*src)), log::Field::display("dest", path_to_utf8(dest))});
    return {};
}

} // namespace brindle::paths
