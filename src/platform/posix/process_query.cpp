#include "platform/process_query.hpp"

#include "platform/fs.hpp"
#include "platform/posix/pidfd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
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

// A /proc file, empty when it cannot be read: the process may end while it is read, and a stream
// would throw for that (ESRCH).
std::string slurp(const std::string& path) {
    auto text = read_file(path);
    return text ? std::move(*text) : std::string();
}

struct Stat {
    char state = 0;
    std::uint32_t ppid = 0;
    std::uint64_t start_ticks = 0; // since boot
};

// Fields of /proc/<pid>/stat (the command name may hold spaces and parentheses, so parse from
// the last ')').
std::optional<Stat> stat_of(std::uint32_t pid) {
    std::string text = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    Stat st;
    if (!(rest >> st.state >> st.ppid)) return std::nullopt;
    // Fields 5 to 21 lie between the parent and the start time.
    std::string skip;
    for (int i = 5; i <= 21; ++i)
        if (!(rest >> skip)) return st;
    rest >> st.start_ticks;
    return st;
}

// The boot time in seconds since 1970 ("btime" of /proc/stat).
std::optional<std::uint64_t> boot_time() {
    std::istringstream in(slurp("/proc/stat"));
    std::string key;
    std::uint64_t value = 0;
    while (in >> key) {
        if (key == "btime" && in >> value) return value;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

std::optional<std::uint64_t> start_ms(const Stat& st) {
    static const auto boot = boot_time();
    static const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks_per_s <= 0 || st.start_ticks == 0) return std::nullopt;
    return *boot * 1000 + st.start_ticks * 1000 / static_cast<std::uint64_t>(ticks_per_s);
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

// An interpreter started from a script's "#!" line gets "interpreter [one option] script args":
// the first operand is the script.
std::string script_operand(std::uint32_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string cmdline = slurp(proc + "/cmdline");
    std::vector<std::string_view> argv;
    for (std::size_t start = 0; start < cmdline.size();) {
        auto end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        argv.emplace_back(cmdline.data() + start, end - start);
        start = end + 1;
    }
    std::size_t i = 1;
    if (i < argv.size() && argv[i].starts_with('-')) ++i;
    if (i >= argv.size() || argv[i].empty() || argv[i].starts_with('-')) return {};
    fs::path script(argv[i]);
    if (script.is_relative()) {
        std::error_code ec;
        auto cwd = fs::read_symlink(proc + "/cwd", ec);
        if (ec) return {};
        script = cwd / script;
    }
    return script.lexically_normal().string();
}

} // namespace

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_running(std::uint32_t pid) {
    if (pid == 0) return false;
    auto st = stat_of(pid);
    return st && st->state != 'Z' && st->state != 'X';
}

std::optional<std::uint64_t> process_start_time_ms(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    auto st = stat_of(pid);
    if (!st) return std::nullopt;
    return start_ms(*st);
}

std::optional<std::vector<ProcessImage>> process_images() {
    if (!fs::is_directory("/proc")) return std::nullopt;
    std::vector<ProcessImage> out;
    for (auto pid : all_pids()) {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (ec) continue;
        std::string script = is_script_interpreter(exe.filename().string()) ? script_operand(pid) : std::string();
        out.push_back({pid, exe.string(), std::move(script)});
    }
    return out;
}

std::optional<std::vector<ProcessEntry>> process_snapshot() {
    if (!fs::is_directory("/proc")) return std::nullopt;
    std::vector<ProcessEntry> out;
    for (auto pid : all_pids())
        if (auto st = stat_of(pid)) out.push_back({pid, st->ppid, start_ms(*st)});
    return out;
}

bool kill_process(std::uint32_t pid, std::optional<std::uint64_t> started_ms) {
    if (pid == 0) return false;
    if (!started_ms) return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    // A process descriptor taken before the check names the process that held the id then: if
    // the id still reads the expected start time, that is the one the signal reaches. Where the
    // system offers none (an old kernel, a sandbox that forbids it), the check narrows the gap.
    int fd = posix::pidfd_open(static_cast<pid_t>(pid));
    if (fd < 0 && errno == ESRCH) return false;
    bool killed = false;
    if (process_start_time_ms(pid) == started_ms)
        killed = fd >= 0 ? posix::pidfd_send_signal(fd, SIGKILL) == 0
                         : ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    if (fd >= 0) ::close(fd);
    return killed;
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
