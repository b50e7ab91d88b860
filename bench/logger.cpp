// Logger throughput and caller latency, against spdlog's async logger writing the same lines in
// the same run, plus a stalled-disk run where the writer cannot keep up.
//
//   bench_logger [records-per-run]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log/logger.hpp"

#ifdef BRINDLE_BENCH_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;
using namespace brindle;

namespace {

// Result of one run: total records per second across all writers, median and 99th-percentile
// caller latency in nanoseconds, and the drop count returned by the run's finish step.
struct Figures {
    double records_per_s = 0;
    double p50_ns = 0;
    double p99_ns = 0;
    std::uint64_t dropped = 0;
};

// Picks the element at index floor(p × (n − 1)) with nth_element, without interpolation, and
// reorders v as it goes. For example, 1,000,000 samples at p = 0.99 give k = 989,999. An empty
// vector yields 0.
double percentile(std::vector<std::uint32_t>& v, double p) {
    if (v.empty()) return 0;
    auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// Runs `threads` writers, each making `per_thread` calls of write(i); `finish` waits until the
// lines are on disk.
template <class Write, class Finish>
Figures run(int threads, int per_thread, Write write, Finish finish) {
    // Each writer has its own latency vector, so no two threads touch the same vector while
    // recording. The vectors are merged only after every thread has joined.
    std::vector<std::vector<std::uint32_t>> lat(static_cast<std::size_t>(threads));
    // The clock starts before the threads are created, so the measured time includes thread
    // start-up and the finish step.
    auto start = clk::now();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            auto& l = lat[static_cast<std::size_t>(t)];
            l.reserve(static_cast<std::size_t>(per_thread));
            for (int i = 0; i < per_thread; ++i) {
                auto a = clk::now();
                write(i);
                auto b = clk::now();
                // Each sample is stored as 32-bit nanoseconds, which holds a single call of up to
                // about 4.29 seconds.
                l.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()));
            }
        });
    }
    for (auto& t : ts) t.join();
    Figures f;
    // finish runs inside the timed span, after all writers have returned. Records per second
    // therefore include the time to get the lines out, not just the time to hand them to the
    // logger.
    f.dropped = finish();
    double secs = std::chrono::duration<double>(clk::now() - start).count();
    std::vector<std::uint32_t> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    // For example, 2 threads × 500,000 calls finishing in 0.5 s give 2,000,000 records/s.
    f.records_per_s = static_cast<double>(threads) * per_thread / secs;
    f.p50_ns = percentile(all, 0.50);
    f.p99_ns = percentile(all, 0.99);
    return f;
}

// Removes any earlier file so every run starts from an empty log. It throws if the file cannot be
// opened.
Figures ours(const fs::path& file, int threads, int per_thread) {
    fs::remove(file);
    auto f = platform::File::open_shared_append(file);
    if (!f) throw std::runtime_error("open");
    log::Logger logger(std::move(*f), *log::Filter::parse("info"));
    return run(
        threads, per_thread,
        [&](int i) {
            // All writer threads share this one logger by reference. Each record carries the same
            // message plus a display field and a numeric field n.
            logger.write(log::Level::Info, "bootstrap.log", "Collecting numpy>=1.26 (from -r requirements.txt (line 4))",
                         {log::Field::display("stage", "python"), log::Field("n", i)});
        },
        [&] {
            // Flushing before reading dropped() means the count covers every record written in the
            // run.
            logger.flush();
            return logger.dropped();
        });
}

#ifdef BRINDLE_BENCH_SPDLOG
// The same text is formatted into one string, since fields are not passed separately here. The
// queue is sized to log::queue_capacity with one worker thread, and overrun_oldest overwrites old
// entries instead of making callers wait.
Figures theirs(const fs::path& file, int threads, int per_thread) {
    fs::remove(file);
    spdlog::init_thread_pool(log::queue_capacity, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string());
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::overrun_oldest);
    // Puts a UTC timestamp with fractional seconds and a padded level in front of each message.
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %5l %v", spdlog::pattern_time_type::utc);
    auto f = run(
        threads, per_thread,
        [&](int i) {
            logger->info("bootstrap.log: Collecting numpy>=1.26 (from -r requirements.txt (line 4)) stage=python n={}", i);
        },
        [&] {
            // The async logger is released before shutdown drains the queue. Dropped is returned
            // as 0 because overrun entries are not counted here.
            logger.reset();
            spdlog::shutdown(); // drains the queue and joins the worker
            return std::uint64_t{0};
        });
    return f;
}
#endif

// A "disk" that takes 64 KiB every 20 ms: the writer falls behind and the queue fills.
Figures stalled(const fs::path& dir, int per_thread) {
    // A FIFO stands in for the disk, so the reading side alone decides how fast the log writer can
    // make progress.
    auto fifo = dir / "slow-disk";
    fs::remove(fifo);
    ::mkfifo(fifo.c_str(), 0600);
    // The read end is opened non-blocking first, because a blocking open of a FIFO for reading
    // waits for a writer. Once a reader exists, the append open below does not block. Afterwards
    // the descriptor is switched back to blocking reads.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto f = platform::File::open_shared_append(fifo);
    ::fcntl(reader, F_SETFL, 0);
    std::atomic<bool> slow{true};
    // Reads up to 64 KiB at a time and sleeps 20 ms after each read while slow is set, capping
    // throughput near 3.2 MiB/s. read returns 0 only after every write end has closed, which ends
    // the loop.
    std::thread disk([reader, &slow] {
        std::vector<char> buf(65536);
        while (::read(reader, buf.data(), buf.size()) > 0)
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // The logger is held on the heap so it can be destroyed at a chosen point, after slow is
    // cleared and before the join.
    auto logger = std::make_unique<log::Logger>(std::move(*f), *log::Filter::parse("info"));
    auto figures = run(
        1, per_thread,
        [&](int i) {
            // One thread writing 200-byte messages outpaces the throttled reader, so the queue
            // fills.
            logger->write(log::Level::Info, "bootstrap.log", std::string(200, 'x'), {log::Field("n", i)});
        },
        [&] { return logger->dropped(); });
    slow = false; // read the rest at full speed so the writer can stop
    // Destroying the logger must come before the join, because the disk thread only leaves its
    // loop once read returns 0.
    logger.reset();
    disk.join();
    ::close(reader);
    return figures;
}

void print(const char* name, const Figures& f) {
    fmt::print("  {:<28} {:>12.0f} records/s   p50 {:>6.0f} ns   p99 {:>7.0f} ns   dropped {}\n", name,
               f.records_per_s, f.p50_ns, f.p99_ns, f.dropped);
}

} // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for non-numeric input. With 0 records every run is empty and prints 0
    // records/s and 0 latencies.
    int records = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    // The process id in the folder name keeps concurrent runs from sharing files.
    fs::path dir = fs::temp_directory_path() / fmt::format("brindle-bench-logger-{}", ::getpid());
    fs::create_directories(dir);
    fmt::print("logger benchmark: {} records per run, queue {} lines\n", records, log::queue_capacity);

    for (int threads : {1, 2}) {
        // Integer division drops the remainder; for example, 1,000,001 records on 2 threads run as
        // 500,000 each.
        int per = records / threads;
        fmt::print("{} writer thread(s)\n", threads);
        auto a = ours(dir / "ours.log", threads, per);
        print("brindle logger", a);
#ifdef BRINDLE_BENCH_SPDLOG
        auto b = theirs(dir / "spdlog.log", threads, per);
        print("spdlog async (overrun_oldest)", b);
        // A throughput ratio at or above 1 and a p99 ratio at or below 1 meet the stated goal.
        fmt::print("  ratios: throughput {:.2f}x, p99 {:.2f}x of spdlog (goal: >= 1, <= 1)\n",
                   a.records_per_s / b.records_per_s, a.p99_ns / b.p99_ns);
#endif
    }
    fmt::print("stalled disk (64 KiB per 20 ms)\n");
    // The stalled run uses one writer thread for the full record count.
    auto s = stalled(dir, records);
    print("brindle logger, stalled", s);
    fs::remove_all(dir);
    return 0;
}
