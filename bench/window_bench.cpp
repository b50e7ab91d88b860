// Window figures (needs a display, e.g. under Xvfb):
//  (a) time from process start to its window being mapped: brindle-setup vs a bare WebKitGTK
//      window program (bench_window_bare);
//  (b) total PSS of the process and all its descendants after 2 s idle, same pair;
//  (c) events per second delivered into a listening page, batched vs one evaluation per event,
//      and command round-trip latency p50/p99.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/app_config.hpp"
#include "shell/shell.hpp"

using namespace brindle;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Resolves the running executable through /proc. The sibling benchmark programs are looked up in
// its folder.
fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Starts a program and waits until a top-level window of it is mapped; returns the pid and the
// milliseconds it took.
std::pair<pid_t, double> start_and_wait_for_map(const fs::path& exe, const fs::path& home) {
    // The display is opened, and the root's substructure events selected and synced, before the
    // fork, so a map that happens early is not missed. Any MapNotify on the root ends the wait,
    // not only one from this child, and there is no timeout.
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display: run under Xvfb\n");
        std::exit(2);
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, BRINDLE_HOME points at the per-run folder and stderr goes to /dev/null. If
        // exec fails, the child exits with 127.
        setenv("BRINDLE_HOME", home.c_str(), 1);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), nullptr);
        _exit(127);
    }
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    XCloseDisplay(d);
    return {pid, ms};
}

// Scans smaps_rollup token by token; at "Pss:" it returns the number that follows, in KiB, and
// otherwise skips the rest of the line. It returns 0 when the file cannot be read.
long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// PSS of a process and every descendant.
long tree_pss_kib(pid_t root) {
    // Builds a map from each pid to its parent, read from /proc/<pid>/stat. Parsing starts after
    // the last ')' because the command name may itself contain spaces or parentheses; the state
    // and the parent pid follow.
    std::map<pid_t, pid_t> parent;
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    long total = 0;
    // Walks up from each pid until it reaches root, pid 1, or an unknown parent, and includes root
    // itself. For example, with 130 under 120 under root 100, the walk 130 → 120 → 100 counts 130.
    for (auto [pid, _] : parent) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                total += pss_kib(pid);
                break;
            }
    }
    return total;
}

struct StartFigures {
    double median_ms;
    long pss_kib;
};

// Each run reuses the same home folder name and removes it afterwards. PSS is taken only on the
// last run, after 2 s idle. The median is times[runs / 2], which is index 2 of 5.
StartFigures measure(const fs::path& exe, int runs) {
    std::vector<double> times;
    long pss = 0;
    for (int i = 0; i < runs; ++i) {
        auto home = fs::temp_directory_path() / ("brindle-bench-home-" + std::to_string(getpid()));
        auto [pid, ms] = start_and_wait_for_map(exe, home);
        times.push_back(ms);
        if (i == runs - 1) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            pss = tree_pss_kib(pid);
        }
        // SIGTERM followed by waitpid reaps the program before the next run starts.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        fs::remove_all(home);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], pss};
}

// --- (c): in a child process, the real shell with a page that counts events ---

constexpr const char* page_html = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/page.js"></script></head><body>bench</body></html>)";
// The page asks for total, listens and starts the flood, and resolves once total events have
// arrived. It then times 2000 sequential pings and sends their round trips back with done.
constexpr const char* page_js = R"JS(
const ipc = window.__BRINDLE_IPC__;
let count = 0;
const total = await ipc.invoke('total');
let started = 0;
await new Promise((resolve) => {
  ipc.listen('bootstrap', (p) => { if (++count === total) resolve(); });
  ipc.invoke('start_flood').then(() => { started = performance.now(); });
});
const rtt = [];
for (let i = 0; i < 2000; i++) {
  const t = performance.now();
  await ipc.invoke('ping');
  rtt.push(performance.now() - t);
}
await ipc.invoke('done', { rtt });
)JS";

// Runs in a separate process. max_batch goes into the bridge options, and the printed line is what
// main parses.
int page_bench(std::size_t max_batch, int total) {
    auto backend = shell::make_platform_backend();
    if (!backend) return 2;
    auto runtime = std::make_shared<shell::Runtime>();
    shell::Shell shell(std::move(*backend), app::app_config(), runtime);
    const shell::EmbeddedFile files[] = {{"/index.html", page_html}, {"/page.js", page_js}};
    shell.serve_files(files);
    AppHandle& app = shell.app();
    Clock::time_point flood_start, flood_end;
    std::vector<double> rtt;
    shell::CommandTable t;
    t.add_sync("total", [total](const shell::Json&) -> Result<shell::Json> { return shell::Json(total); });
    t.add_sync("ping", [](const shell::Json&) -> Result<shell::Json> { return shell::Json(nullptr); });
    // Emits all total events from inside the command handler. flood_start is recorded before the
    // first emit.
    t.add_async("start_flood", [&, total](shell::Json) -> asio::awaitable<Result<shell::Json>> {
        flood_start = Clock::now();
        for (int i = 0; i < total; ++i)
            (void)app.emit("bootstrap", R"({"type":"log","line":"[bootstrap] a line of script output that is typical","stream":"stdout"})");
        co_return shell::Json(nullptr);
    });
    // Stores the round-trip times and requests exit, which lets shell.run return.
    t.add_sync("done", [&](const shell::Json& a) -> Result<shell::Json> {
        rtt = a.at("rtt").get<std::vector<double>>();
        app.request_exit(0);
        return shell::Json(nullptr);
    });
    shell::BridgeOptions options;
    options.max_batch = max_batch;
    // The page has seen the last event before its first ping: the flood ends there.
    bool first_ping = true;
    // The wrapper below is registered under the same name and forwards to the handler obtained
    // from find.
    auto ping = t.find("ping")->sync;
    t.add_sync("ping", [&, ping](const shell::Json& a) -> Result<shell::Json> {
        if (first_ping) {
            // Only the first ping sets flood_end.
            flood_end = Clock::now();
            first_ping = false;
        }
        return ping(a);
    });
    auto code = shell.run(std::move(t), [](shell::Windows& w) { return w.show("main"); }, options);
    // A failed run, a non-zero exit code or missing round trips all give status 1.
    if (!code || *code != 0 || rtt.empty()) return 1;
    double secs = std::chrono::duration<double>(flood_end - flood_start).count();
    std::sort(rtt.begin(), rtt.end());
    // Prints events per second and the p50 and p99 round trips in page milliseconds. For 2000
    // samples the p99 index is 1980.
    std::printf("%.0f %.3f %.3f\n", total / secs, rtt[rtt.size() / 2], rtt[rtt.size() * 99 / 100]);
    return 0;
}

// Runs this same binary with the given arguments, discards its stderr, and returns everything it
// wrote to stdout.
std::string run_child(const std::string& args) {
    std::string cmd = (self_dir() / "bench_window_bench").string() + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256] = {};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // This is the child mode that run_child invokes.
    if (argc == 4 && std::string(argv[1]) == "--page") return page_bench(std::stoul(argv[2]), std::stoi(argv[3]));
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_window_bench needs a display (run under Xvfb)\n");
        return 2;
    }
    auto dir = self_dir();
    const int runs = 5;
    // The bare window is measured first, then brindle-setup, each over the same number of runs.
    auto bare = measure(dir / "bench_window_bare", runs);
    auto ours = measure(dir / "brindle-setup", runs);
    std::printf("(a) start to window mapped, median of %d: brindle-setup %.1f ms, bare window %.1f ms, ratio %.2f "
                "(goal <= 1.25)\n",
                runs, ours.median_ms, bare.median_ms, ours.median_ms / bare.median_ms);
    std::printf("(b) PSS of all processes after 2 s idle: brindle-setup %.1f MiB, bare window %.1f MiB, ratio %.2f "
                "(goal <= 1.2)\n",
                ours.pss_kib / 1024.0, bare.pss_kib / 1024.0, static_cast<double>(ours.pss_kib) / bare.pss_kib);
    // The batched run delivers 50,000 events with batches of up to 4096. The one-per-event run
    // uses a tenth as many, and the events/s figures are compared.
    const int total = 50000;
    auto batched = run_child("--page 4096 " + std::to_string(total));
    auto single = run_child("--page 1 " + std::to_string(total / 10));
    double eps_b = 0, p50 = 0, p99 = 0, eps_s = 0, p50s = 0, p99s = 0;
    // If a child prints nothing, sscanf leaves the values at 0, and the ratio below then falls
    // back to 0.
    std::sscanf(batched.c_str(), "%lf %lf %lf", &eps_b, &p50, &p99);
    std::sscanf(single.c_str(), "%lf %lf %lf", &eps_s, &p50s, &p99s);
    std::printf("(c) events delivered into a listening page: batched %.0f events/s (%d events), one evaluation per "
                "event %.0f events/s (%d events), %.1fx\n",
                eps_b, total, eps_s, total / 10, eps_s > 0 ? eps_b / eps_s : 0.0);
    std::printf("    command round trip (2000 sequential calls): p50 %.3f ms, p99 %.3f ms\n", p50, p99);
    return 0;
}
