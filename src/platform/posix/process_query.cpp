#include "platform/process_query.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace brindle::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::uint32_t> parse_pid(std::string_view s) {
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// State letter and parent pid from /proc/<pid>/stat (the command name may hold spaces and
// parentheses, so parse from the last ')').
std::optional<std::pair<char, std::uint32_t>> stat_of(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    std::uint32_t ppid = 0;
    if (!(rest >> state >> ppid)) return std::nullopt;
    return std::make_pair(state, ppid);
}

std::vector<std::uint32_t> all_pids() {
    std::vector<std::uint32_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d))
        if (auto pid = parse_pid(e->d_name)) out.push_back(*pid);
    ::closedir(d);
    return out;
}

} // namespace

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_running(std::uint32_t pid) {
    if (pid == 0) return false;
    auto st = stat_of(pid);
    return st && st->first != 'Z' && st->first != 'X';
}

std::optional<std::vector<ProcessImage>> process_images() {
    if (!fs::is_directory("/proc")) return std::nullopt;
    std::vector<ProcessImage> out;
    for (auto pid : all_pids()) {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (ec) continue;
        out.push_back({pid, exe.string()});
    }
    return out;
}

void kill_process_tree(std::uint32_t pid) {
    // Collect the tree first, then stop every member so none can spawn more.
    std::multimap<std::uint32_t, std::uint32_t> children;
    for (auto p : all_pids())
        if (auto st = stat_of(p)) children.emplace(st->second, p);
    std::vector<std::uint32_t> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [a, b] = children.equal_range(tree[i]);
        for (auto it = a; it != b; ++it) tree.push_back(it->second);
    }
    for (auto p : tree) ::kill(static_cast<pid_t>(p), SIGKILL);
}

bool file_is_held(const fs::path& p) {
    std::error_code ec;
    if (auto st = fs::status(p, ec); ec || st.type() == fs::file_type::not_found) return false;
    int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

} // namespace brindle::platform
