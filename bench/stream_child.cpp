// Throughput of stream_child against plain pipelines. A generator child writes
// 80-byte lines; the same output is read by `cat`, by `wc -l`, by stream_child with sinks that
// only count, and by stream_child with the install script's real sinks (event JSON and a log
// record per line, log writer running).
//
//   bench_stream_child [MiB [null]]   (default 256; "null" skips the real sinks)
//   bench_stream_child --generate <bytes>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "log/logger.hpp"
#include "platform/fs.hpp"
#include "powershell/install_script.hpp"
#include "bootstrap/event.hpp"
#include "powershell/stream_child.hpp"

namespace {

using namespace brindle;
using Clock = std::chrono::steady_clock;
// Every line is 80 bytes including its LF. The generator, the expected tally and the MiB/s rate
// all depend on this size.
constexpr std::size_t line_size = 80;

// 1024 different lines of 79 printable bytes and an LF, repeated.
std::string make_block() {
    std::string block;
    block.reserve(1024 * line_size);
    for (int i = 0; i < 1024; ++i) {
        std::string line = fmt::format("[{:04}] progress line of the generator ", i);
        while (line.size() < line_size - 1) line += static_cast<char>('a' + (line.size() * 7 + i) % 26);
        block += line;
        block += '\n';
    }
    return block;
}

// Writes the block repeatedly to stdout until the byte count, rounded down to whole lines, is
// reached. Both the count and the block are multiples of 80, so every chunk ends on a line
// boundary.
int generate(std::size_t bytes) {
    std::string block = make_block();
    // For example, 256 MiB = 268,435,456 bytes becomes 3,355,443 lines, or 268,435,440 bytes.
    std::size_t left = bytes / line_size * line_size;
    while (left > 0) {
        std::size_t n = std::min(left, block.size());
        const char* p = block.data();
        std::size_t rest = n;
        // A single write may take only part of the chunk, so the loop continues from where it
        // stopped. A failed write ends the program with status 1.
        while (rest > 0) {
            ssize_t w = ::write(1, p, rest);
            if (w < 0) return 1;
            p += w;
            rest -= static_cast<std::size_t>(w);
        }
        left -= n;
    }
    return 0;
}

// Line count and a cheap checksum: the line's length plus its bytes taken as 64-bit words.
struct Tally {
    // lines counts every call. sum adds each line's checksum with 64-bit wraparound, which makes
    // the total independent of line order.
    std::uint64_t lines = 0;
    std::uint64_t sum = 0;
    void add(std::string_view line) {
        ++lines;
        std::uint64_t s = line.size();
        std::size_t i = 0;
        for (; i + 8 <= line.size(); i += 8) {
            std::uint64_t w;
            // memcpy reads the 8-byte word without needing the line data to be aligned.
            std::memcpy(&w, line.data() + i, 8);
            s += w;
        }
        for (; i < line.size(); ++i) s += static_cast<unsigned char>(line[i]) << (i % 8 * 8);
        sum += s;
    }
};

// Rebuilds the generator's output in memory: line i is block line i % 1024, taken as 79 bytes
// without the LF. The comparisons in main expect lines in that form.
Tally expected_tally(std::size_t bytes) {
    std::string block = make_block();
    Tally t;
    std::size_t lines = bytes / line_size;
    for (std::size_t i = 0; i < lines; ++i) t.add(std::string_view(block).substr((i % 1024) * line_size, line_size - 1));
    return t;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Single quotes keep a path containing spaces as one word in the shell commands below.
std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

// Stands in for the window: it adds up the size of each event payload and then discards it. Exit
// requests are ignored.
class NullApp : public AppHandle {
public:
    Result<void> emit(std::string_view, std::string payload) override {
        bytes += payload.size();
        return {};
    }
    void request_exit(int) override {}
    std::size_t bytes = 0;
};

// Defaults to not ok and 0 seconds, which is exactly what timed_run returns when the spawn fails.
struct Timed {
    double seconds = 0;
    bool ok = false;
};

// Spawns the generator and times `supervise` over it; ok when the child ended with 0.
using Supervise = std::function<boost::asio::awaitable<bool>(platform::ChildProcess&)>;

// The clock starts before the spawn, so process start-up counts toward the time. io.run returns
// only after the supervising coroutine has finished, and the time is read after that.
Timed timed_run(const std::string& exe, std::size_t bytes, const Supervise& supervise) {
    boost::asio::io_context io;
    platform::SpawnOptions options;
    options.program = exe;
    options.args = {"--generate", std::to_string(bytes)};
    auto start = Clock::now();
    auto child = platform::ChildProcess::spawn(io.get_executor(), options);
    if (!child) {
        fmt::print(stderr, "spawn failed: {:#}\n", child.error());
        return {};
    }
    Timed timed;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { timed.ok = co_await supervise(*child); }, boost::asio::detached);
    io.run();
    timed.seconds = seconds_since(start);
    return timed;
}

// ok requires both that stream_child returned a result and that the child's exit code was 0. The
// options carry the install script's give-up notice.
Timed run_stream_child(const std::string& exe, std::size_t bytes, const powershell::LineSink& out, const powershell::LineSink& err) {
    return timed_run(exe, bytes, [&](platform::ChildProcess& child) -> boost::asio::awaitable<bool> {
        powershell::StreamChildOptions stream_options{powershell::install_script_give_up_notice()};
        auto r = co_await powershell::stream_child(child, out, err, nullptr, std::move(stream_options));
        co_return r && r->exit_code == 0;
    });
}

} // namespace

int main(int argc, char** argv) {
    // This mode is how the benchmark runs itself as the generator child.
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) return generate(std::stoull(argv[2]));

    std::size_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
    std::size_t bytes = mib << 20;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string gen = shell_quote(exe) + " --generate " + std::to_string(bytes);
    Tally want = expected_tally(bytes);
    // Only whole lines are counted, for example 3,355,443 × 80 bytes at 256 MiB. rate turns
    // seconds into MiB/s of those bytes.
    double total = static_cast<double>(want.lines * line_size);
    auto rate = [&](double s) { return total / s / (1 << 20); };
    bool ok = true;

    auto start = Clock::now();
    // The exit status comes through the shell, so it reflects the pipeline's last command.
    int rc = std::system((gen + " | cat >/dev/null").c_str());
    double cat_s = seconds_since(start);
    ok &= rc == 0;

    // Reference: the same 8192-byte reads as stream_child, without any line work.
    start = Clock::now();
    rc = std::system((gen + " | dd bs=8192 of=/dev/null status=none").c_str());
    double dd_s = seconds_since(start);
    ok &= rc == 0;

    start = Clock::now();
    // Reads up to 63 bytes of wc's output. strtoull skips leading blanks and stops at the newline.
    FILE* wc = ::popen((gen + " | wc -l").c_str(), "r");
    char buf[64] = {};
    std::size_t got = wc ? std::fread(buf, 1, sizeof buf - 1, wc) : 0;
    rc = wc ? ::pclose(wc) : -1;
    double wc_s = seconds_since(start);
    std::uint64_t wc_lines = std::strtoull(std::string(buf, got).c_str(), nullptr, 10);
    ok &= rc == 0;

    Tally null_tally;
    powershell::LineSink count = [&](std::string_view line) { null_tally.add(line); };
    powershell::LineSink ignore = [](std::string_view) {};
    // RUSAGE_SELF covers this process only, so the CPU figure excludes the generator child.
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto null_run = run_stream_child(exe, bytes, count, ignore);
    ::getrusage(RUSAGE_SELF, &after);
    // Adds user and system time, converting microseconds to seconds.
    auto cpu = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    ok &= null_run.ok;

    bool with_real = !(argc > 2 && std::strcmp(argv[2], "null") == 0);
    // The real sinks, with the log writer on.
    Timed real_run{1, true};
    Tally real_tally = want;
    std::uint64_t dropped = 0;
    if (with_real) {
        auto log_path =
            std::filesystem::temp_directory_path() / fmt::format("bench-stream-child-{}.log", ::getpid());
        auto file = platform::File::create_truncate(log_path);
        if (!file) return 2;
        // Installs a process-wide logger, so the real sinks write log records with the writer
        // running.
        log::install(std::make_unique<log::Logger>(std::move(*file), *log::Filter::parse("info")));
        NullApp app;
        std::optional<std::string> stage = "bench";
        std::string out_text, err_text;
        // Each sink is given a string to collect its stream's text. The stdout text is split up
        // afterwards to check its content.
        powershell::LineSink real_out = powershell::script_output_sink(powershell::OutputStream::Stdout, stage, bootstrap::script_lines_as_events(app, stage), &out_text);
        powershell::LineSink real_err = powershell::script_output_sink(powershell::OutputStream::Stderr, stage, bootstrap::script_lines_as_events(app, stage), &err_text);
        real_run = run_stream_child(exe, bytes, real_out, real_err);
        ok &= real_run.ok;
        real_tally = {};
        // Splits the collected stdout at each LF and rebuilds a tally with the same method used
        // for the expected one.
        for (std::size_t at = 0; at < out_text.size();) {
            std::size_t lf = out_text.find('\n', at);
            real_tally.add(std::string_view(out_text).substr(at, lf - at));
            at = lf + 1;
        }
        // Drops are read before the flush, so the figure reflects the queue as the run left it.
        dropped = log::installed()->dropped();
        log::installed()->flush();
        std::filesystem::remove(log_path);
    }

    fmt::print("stream_child throughput, {} MiB of {}-byte lines ({} lines)\n", mib, line_size, want.lines);
    fmt::print("  gen | cat >/dev/null      {:8.1f} MiB/s\n", rate(cat_s));
    fmt::print("  gen | dd bs=8192          {:8.1f} MiB/s  (reads of stream_child's size, no line work)\n", rate(dd_s));
    fmt::print("  gen | wc -l               {:8.1f} MiB/s  lines {}\n", rate(wc_s), wc_lines);
    fmt::print("  stream_child, null sinks  {:8.1f} MiB/s  lines {} checksum {}\n", rate(null_run.seconds),
               null_tally.lines, null_tally.sum == want.sum ? "ok" : "MISMATCH");
    if (with_real)
        fmt::print("  stream_child, real sinks  {:8.1f} MiB/s  lines {} checksum {}  ({} log lines dropped by the full queue)\n",
               rate(real_run.seconds), real_tally.lines, real_tally.sum == want.sum ? "ok" : "MISMATCH", dropped);
    // ru_nvcsw counts voluntary context switches, reported here as waits for the child.
    fmt::print("  (null sinks: {:.2f} s of our CPU, {} waits for the child)\n", cpu(after) - cpu(before),
               after.ru_nvcsw - before.ru_nvcsw);
    // Each ratio divides the other program's time by stream_child's time, so a value above 100%
    // means stream_child was faster.
    double vs_wc = wc_s / null_run.seconds, vs_cat = cat_s / null_run.seconds;
    fmt::print("  null sinks vs wc -l  {:5.0f} %  (goal >= 50 %)\n", vs_wc * 100);
    fmt::print("  null sinks vs cat    {:5.0f} %  (goal >= 25 %)\n", vs_cat * 100);
    if (with_real) fmt::print("  real sinks vs cat    {:5.0f} %\n", cat_s / real_run.seconds * 100);

    // Every line count and checksum must equal the expected values; otherwise the program exits
    // with status 1.
    ok &= wc_lines == want.lines && null_tally.lines == want.lines && null_tally.sum == want.sum &&
          real_tally.lines == want.lines && real_tally.sum == want.sum;
    if (!ok) fmt::print("FAILED: a run failed or the counts do not match\n");
    return ok ? 0 : 1;
}
