#pragma once
// The process-wide structured logger: records are filtered and formatted on the calling thread
// and handed to a bounded queue; one writer thread appends them to the log file. A full queue
// drops new lines, so writing a record never waits for the disk.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "log/field.hpp"
#include "log/filter.hpp"
#include "log/level.hpp"
#include "platform/fs.hpp"

namespace brindle::log {

inline constexpr std::size_t queue_capacity = 128000;

// One formatted line, ending in LF:
// "2026-01-02T03:04:05.123456Z  INFO target: message name=value ..."
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields);

class LineQueue;

class Logger {
public:
    Logger(platform::File file, Filter filter, std::size_t capacity = queue_capacity);
    // Every line goes to each of the files.
    Logger(std::vector<platform::File> files, Filter filter, std::size_t capacity = queue_capacity);
    ~Logger(); // writes what is queued, then stops the writer thread
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool enabled(Level level, std::string_view target) const { return filter_.allows(level, target); }
    void write(Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields = {});
    // Hands an already formatted line to the writer; false when the queue was full.
    bool push_line(std::string line);

    // Waits until every line queued so far has been written (tests and benchmarks).
    void flush();
    // The same, but gives up after `limit`; true when everything was written.
    bool flush_for(std::chrono::milliseconds limit);
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void run_writer();
    void write_out(std::string_view batch);
    void wake_writer();

    Filter filter_;
    std::vector<platform::File> files_;
    std::unique_ptr<LineQueue> queue_;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> writer_sleeping_{false};
    std::atomic<std::uint32_t> wake_{0};
    // The sleeping writer waits on a condition variable rather than on wake_ itself: atomic
    // waits of this toolchain's Windows library (no futex there) can miss a notification.
    std::mutex wake_mutex_;
    std::condition_variable wake_cv_;
    // Last: the writer starts once every member it uses exists, and stops before they go.
    std::thread writer_;
};

// Opens the log file for shared appending, reads
// BRINDLE_BOOTSTRAP_LOG and installs the process-wide logger, which writes every line to `copy`
// as well when one is given. A log file that cannot be opened leaves only the copy (and without
// one, the process without a log: every record is dropped).
void init_logging(const std::filesystem::path& log_file, std::optional<platform::File> copy = std::nullopt);
// The same with the copy alone, for a process whose log folder could not be made.
void init_logging_copy_only(platform::File copy);
// For a process about to end on purpose (a fatal start-up error, a forced exit): gives the
// writer up to `limit` to write what is queued, so the last records are not lost. Ordinary ends
// do not wait for the writer.
inline constexpr std::chrono::milliseconds final_flush_limit{500};
void flush_before_exit(std::chrono::milliseconds limit = final_flush_limit);

// Installs a given logger process-wide (tests); the logger lives until the process ends.
void install(std::unique_ptr<Logger> logger);
Logger* installed();

inline bool enabled(Level level, std::string_view target) {
    Logger* l = installed();
    return l && l->enabled(level, target);
}
inline void write(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    if (Logger* l = installed(); l && l->enabled(level, target)) l->write(level, target, message, fields);
}
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Error, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Warn, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Info, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Debug, t, m, f); }
inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Trace, t, m, f); }

// An error value as a field: its whole chain of causes.
inline Field error_field(std::string_view name, const Error& e) { return Field::display(name, e.chain()); }

// Log targets: the writing module's path.
namespace target {
inline constexpr std::string_view lib = "brindle_bootstrap_lib";
inline constexpr std::string_view paths = "brindle_bootstrap_lib::paths";
inline constexpr std::string_view bootstrap = "brindle_bootstrap_lib::bootstrap";
inline constexpr std::string_view powershell = "brindle_bootstrap_lib::powershell";
inline constexpr std::string_view update = "brindle_bootstrap_lib::update";
inline constexpr std::string_view script_output = "bootstrap.log";
} // namespace target

} // namespace brindle::log
