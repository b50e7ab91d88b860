/*
 * Formats records into single text lines and moves them from any thread to one writer thread
 * through LineQueue. Producers push and count pushed_ or dropped_. The writer drains in batches,
 * writes each batch to every open file, and only then adds to written_, which flush and flush_for
 * compare against a snapshot of pushed_. A sleeping flag, and a counter bumped under a mutex, let
 * producers skip the wake-up unless the writer is about to block. install publishes the logger
 * through an atomic pointer that the free log functions read.
 */
#include "log/logger.hpp"

#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/chrono.h>

#include "log/line_queue.hpp"
#include "platform/env.hpp"

namespace brindle::log {
namespace {

std::atomic<Logger*> g_logger{nullptr};

// "YYYY-MM-DDTHH:MM:SS" for a whole second, cached per thread: most records of a thread fall
// into the same second as the one before.
void append_time(std::string& out, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // For a time before the epoch, us = -1 gives secs 0 and frac -1, which is corrected to secs -1
    // and frac 999999, so the fraction is never negative.
    auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
    long long secs = us / 1'000'000;
    long long frac = us % 1'000'000;
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    thread_local long long cached_secs = -1;
    thread_local char cached[24];
    if (secs != cached_secs) {
        std::time_t t = static_cast<std::time_t>(secs);
        const std::tm tm = fmt::gmtime(t);
        std::strftime(cached, sizeof cached, "%Y-%m-%dT%H:%M:%S", &tm);
        cached_secs = secs;
    }
    out += cached;
    fmt::format_to(std::back_inserter(out), ".{:06}Z", frac);
}

bool is_escaped_control(unsigned char c) { return c < 0x20 && c != '\t'; }

// Control characters other than tab are written as "\x1b": a log file read in a terminal must
// not be able to drive it, and CR or LF must not forge a line.
void append_log_text(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // run marks the start of the stretch still to copy, so clean text is appended in whole pieces:
    // a newline byte becomes \x0a. Bytes from 0x20 up, DEL and UTF-8 included, pass unchanged.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!is_escaped_control(c)) continue;
        out.append(text.substr(run, i - run));
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
        run = i + 1;
    }
    out.append(text.substr(run));
}

} // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields) {
    std::string line;
    // 40 covers the timestamp, level column, separators and newline; escapes only make the string
    // grow past this reservation.
    std::size_t size = 40 + target.size() + message.size();
    for (const auto& f : fields) size += f.name.size() + f.value.size() + 2;
    line.reserve(size);
    append_time(line, when);
    line += ' ';
    line += level_column(level);
    line += ' ';
    append_log_text(line, target);
    line += ": ";
    append_log_text(line, message);
    for (const auto& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        append_log_text(line, f.value);
    }
    line += '\n';
    return line;
}

namespace {

std::vector<platform::File> one_file(platform::File file) {
    std::vector<platform::File> files;
    files.push_back(std::move(file));
    return files;
}

} // namespace

Logger::Logger(platform::File file, Filter filter, std::size_t capacity)
    : Logger(one_file(std::move(file)), std::move(filter), capacity) {}

Logger::Logger(std::vector<platform::File> files, Filter filter, std::size_t capacity)
    : filter_(std::move(filter)),
      files_(std::move(files)),
      queue_(std::make_unique<LineQueue>(capacity)),
      writer_([this] { run_writer(); }) {}

Logger::~Logger() {
    // The writer checks stop_ only after finding the queue empty, so lines queued before this
    // point are written before join returns.
    stop_.store(true);
    wake_writer();
    writer_.join();
}

void Logger::write(Level level, std::string_view target, std::string_view message,
                   std::initializer_list<Field> fields) {
    push_line(format_line(std::chrono::system_clock::now(), level, target, message, fields));
}

bool Logger::push_line(std::string line) {
    // A full queue costs the line, never a wait. pushed_ counts only accepted lines, so flush
    // never waits for a dropped one.
    if (!queue_->try_push(std::move(line))) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    pushed_.fetch_add(1, std::memory_order_relaxed);
    // Only wake the writer when it has said it is going to sleep.
    if (writer_sleeping_.load(std::memory_order_seq_cst)) {
        writer_sleeping_.store(false, std::memory_order_relaxed);
        wake_writer();
    }
    return true;
}

void Logger::wake_writer() {
    {
        // Bumping wake_ under the mutex keeps the change from slipping between the writer's
        // predicate check and its block.
        std::lock_guard lock(wake_mutex_);
        wake_.fetch_add(1, std::memory_order_release);
    }
    wake_cv_.notify_one();
}

void Logger::write_out(std::string_view batch) {
    // A failed write loses these lines in that file only; the program goes on.
    for (auto& f : files_)
        if (f.is_open()) (void)f.write_all(batch);
}

void Logger::run_writer() {
    constexpr std::size_t batch_bytes = 64 * 1024;
    std::string batch;
    batch.reserve(batch_bytes * 2);
    std::string line;
    for (;;) {
        std::uint64_t count = 0;
        while (queue_->try_pop(line)) {
            batch += line;
            ++count;
            // Batches hold about 64 KiB. written_ rises only after write_out, so flush waits for
            // the file writes.
            if (batch.size() >= batch_bytes) {
                write_out(batch);
                batch.clear();
                written_.fetch_add(count, std::memory_order_release);
                count = 0;
            }
        }
        if (!batch.empty()) {
            write_out(batch);
            batch.clear();
        }
        if (count) written_.fetch_add(count, std::memory_order_release);
        if (count) continue;

        // seen is read before the flag is set, so any wake-up after that point changes wake_ and
        // ends the wait.
        std::uint32_t seen = wake_.load(std::memory_order_acquire);
        writer_sleeping_.store(true, std::memory_order_seq_cst);
        if (queue_->try_pop(line)) {
            writer_sleeping_.store(false, std::memory_order_relaxed);
            batch += line;
            write_out(batch);
            batch.clear();
            written_.fetch_add(1, std::memory_order_release);
            continue;
        }
        // Checked after the last pop, so a stop request never leaves queued lines behind.
        if (stop_.load()) return;
        {
            std::unique_lock lock(wake_mutex_);
            wake_cv_.wait(lock, [&] { return wake_.load(std::memory_order_acquire) != seen; });
        }
        writer_sleeping_.store(false, std::memory_order_relaxed);
    }
}

void Logger::flush() {
    // Lines pushed after this snapshot are not waited for.
    std::uint64_t target = pushed_.load(std::memory_order_acquire);
    while (written_.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

bool Logger::flush_for(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::uint64_t target = pushed_.load(std::memory_order_acquire);
    while (written_.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // Polls every millisecond and returns false once limit has passed with lines still
        // pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void flush_before_exit(std::chrono::milliseconds limit) {
    if (Logger* l = installed()) l->flush_for(limit);
}

void install(std::unique_ptr<Logger> logger) {
    // Installed loggers live until the process ends (the process never waits for a writer);
    // a replaced one stays alive for threads that may still hold it.
    static auto* all = new std::vector<Logger*>;
    static std::mutex m;
    std::lock_guard lock(m);
    all->push_back(logger.release());
    // The release store pairs with the acquire in installed(), so a thread that reads the pointer
    // sees a fully built logger. The mutex keeps concurrent installs from racing on the vector.
    g_logger.store(all->back(), std::memory_order_release);
}

Logger* installed() { return g_logger.load(std::memory_order_acquire); }

void init_logging(const std::filesystem::path& log_file, std::optional<platform::File> copy) {
    std::vector<platform::File> files;
    // The log file comes first and the copy second; each line goes to both.
    if (auto file = platform::File::open_shared_append(log_file)) files.push_back(std::move(*file));
    if (copy && copy->is_open()) files.push_back(std::move(*copy));
    if (files.empty()) return;
    install(std::make_unique<Logger>(std::move(files),
                                     Filter::from_env_value(platform::env_utf8("BRINDLE_BOOTSTRAP_LOG"))));
}

void init_logging_copy_only(platform::File copy) {
    if (!copy.is_open()) return;
    install(std::make_unique<Logger>(std::move(copy),
                                     Filter::from_env_value(platform::env_utf8("BRINDLE_BOOTSTRAP_LOG"))));
}

} // namespace brindle::log
