/*
 * Checks the exact log line format, the bounded line queue and the file logger. The logger tests
 * append after earlier content, run two helper processes against one file to check that every line
 * comes out whole and in order, and, on POSIX, check that a stalled writer drops lines instead of
 * blocking callers.
 */
#include "log/logger.hpp"

#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "log/line_queue.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brindle::log {
namespace {

using namespace std::chrono;

// Builds a time point from whole seconds since the epoch plus microseconds, so the expected
// timestamps show all six fractional digits.
system_clock::time_point at(long long secs, long long micros) {
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + microseconds(micros)));
}

// The level is right-aligned in five columns, which gives two spaces before INFO and WARN. Display
// fields print raw, while debug fields are quoted with their quotes and newline escaped.
TEST(LogFormat, GoldenLines) {
    auto t = at(1767323045, 42); // 2026-01-02T03:04:05.000042Z
    EXPECT_EQ(format_line(t, Level::Info, "brindle_bootstrap_lib", "Brindle installer starting",
                          {Field::display("mode", "Install"), Field("force_setup", false)}),
              "2026-01-02T03:04:05.000042Z  INFO brindle_bootstrap_lib: Brindle installer starting mode=Install "
              "force_setup=false\n");
    EXPECT_EQ(format_line(t, Level::Error, "t", "m", {}), "2026-01-02T03:04:05.000042Z ERROR t: m\n");
    EXPECT_EQ(format_line(t, Level::Warn, "t", "m", {}), "2026-01-02T03:04:05.000042Z  WARN t: m\n");
    EXPECT_EQ(format_line(t, Level::Debug, "t", "m", {}), "2026-01-02T03:04:05.000042Z DEBUG t: m\n");
    EXPECT_EQ(format_line(at(0, 999999), Level::Trace, "t", "m", {}), "1970-01-01T00:00:00.999999Z TRACE t: m\n");
    EXPECT_EQ(format_line(t, Level::Info, "bootstrap.log", "hello",
                          {Field::debug("stage", "a \"b\"\n"), Field("n", -3), Field("ok", true),
                           Field::display("path", "C:\\x y")}),
              "2026-01-02T03:04:05.000042Z  INFO bootstrap.log: hello stage=\"a \\\"b\\\"\\n\" n=-3 ok=true "
              "path=C:\\x y\n");
}

TEST(LogFormat, ControlCharactersOtherThanTabAreEscaped) {
    auto t = at(1767323045, 42);
    using namespace std::string_literals;
    // ESC, BEL, CR, NUL and LF in the message and in a display field; tab stays as it is.
    EXPECT_EQ(format_line(t, Level::Info, "bootstrap.log", "\x1b[31mred\a\rover\0x\nforged\tcol"s,
                          {Field::display("path", "a\x1b]0;title\ab"), Field::debug("stage", "\x1b")}),
              "2026-01-02T03:04:05.000042Z  INFO bootstrap.log: \\x1b[31mred\\x07\\x0dover\\x00x\\x0aforged\tcol "
              "path=a\\x1b]0;title\\x07b stage=\"\\u{1b}\"\n");
    // Only bytes below 0x20 are escaped: 0x1f becomes \x1f, while space, 0x7f and higher bytes are
    // copied unchanged.
    EXPECT_EQ(format_line(t, Level::Info, "t", "\x1f\x20\x7f\xc3\xa9", {}),
              "2026-01-02T03:04:05.000042Z  INFO t: \\x1f \x7f\xc3\xa9\n");
}

// With capacity 3 the fourth push fails and "d" is lost. One pop frees a slot for "e", and lines
// come out first in, first out.
TEST(LineQueue, DropsNewLinesWhenFullAndKeepsOrder) {
    LineQueue q(3);
    EXPECT_TRUE(q.try_push("a"));
    EXPECT_TRUE(q.try_push("b"));
    EXPECT_TRUE(q.try_push("c"));
    EXPECT_FALSE(q.try_push("d"));
    std::string s;
    ASSERT_TRUE(q.try_pop(s));
    EXPECT_EQ(s, "a");
    EXPECT_TRUE(q.try_push("e"));
    for (const char* want : {"b", "c", "e"}) {
        ASSERT_TRUE(q.try_pop(s));
        EXPECT_EQ(s, want);
    }
    EXPECT_FALSE(q.try_pop(s));
}

// The file is opened for append, so the earlier run's text stays at the start.
TEST(Logger, AppendsFilteredRecordsAfterEarlierContent) {
    test::TempDir dir;
    auto path = dir / "bootstrap-installer.log";
    test::write_file(path, "earlier run\n");
    {
        auto file = platform::File::open_shared_append(path);
        ASSERT_TRUE(file);
        Logger logger(std::move(*file), *Filter::parse("warn"));
        logger.write(Level::Warn, "x", "kept", {});
        logger.write(Level::Info, "x", "filtered", {}); // the caller checks enabled(); write() does not
        EXPECT_FALSE(logger.enabled(Level::Info, "x"));
        logger.flush();
    }
    std::string text = test::read_file(path);
    EXPECT_TRUE(text.starts_with("earlier run\n"));
    EXPECT_NE(text.find(" WARN x: kept\n"), std::string::npos);
}

TEST(Logger, TwoProcessesAppendingKeepEveryLineIntact) {
    test::TempDir dir;
    const auto log_file = dir / "shared.log";
    const int per_process = 20000;
#ifdef _WIN32
    std::wstring count = std::to_wstring(per_process);
    test::Child a({test::program(BRINDLE_HELPER_LOG_WRITER), log_file.native(), L"A", count});
    test::Child b({test::program(BRINDLE_HELPER_LOG_WRITER), log_file.native(), L"B", count});
    ASSERT_TRUE(a.started() && b.started());
    EXPECT_EQ(a.wait(), 0u);
    EXPECT_EQ(b.wait(), 0u);
#else
    // Both writers run in the background and wait holds the shell until both end, so the file is
    // read only after both are done.
    std::string cmd = fmt::format("'{0}' '{1}' A {2} & '{0}' '{1}' B {2} & wait", BRINDLE_HELPER_LOG_WRITER,
                                  log_file.string(), per_process);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
#endif
    std::istringstream in(test::read_file(log_file));
    std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO writer: line tag=([AB]) n=(\d+) pad=(x*))");
    // Holds the next expected number for A and for B. Lines of the two may interleave, but each
    // process's own numbers must rise by one.
    std::vector<int> next(2, 0);
    std::string line;
    int total = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int who = m[1] == "A" ? 0 : 1;
        int n = std::stoi(m[2]);
        EXPECT_EQ(n, next[who]) << "lines of one process stay in order";
        EXPECT_EQ(m[3].length(), n % 300);
        next[who] = n + 1;
        ++total;
    }
    EXPECT_EQ(total, 2 * per_process);
}

#ifndef _WIN32
// A writer stuck on a file that accepts nothing: callers carry on, and lines beyond the queue's
// capacity are dropped rather than waited for.
TEST(Logger, StalledFileNeverBlocksCallers) {
    // The fifo's reader does not read until the end, so once the pipe fills, the logger's writer
    // stalls while write() keeps returning.
    test::TempDir dir;
    auto fifo = dir / "stalled";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened nonblocking and before the logger, so that opening the fifo for writing finds a
    // reader already there.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto file = platform::File::open_shared_append(fifo);
    ASSERT_TRUE(file);
    auto logger = std::make_unique<Logger>(std::move(*file), *Filter::parse("info"), 8);
    std::string big(256 * 1024, 'x'); // fills the pipe on its own
    for (int i = 0; i < 100; ++i) logger->write(Level::Info, "t", big, {});
    // Of 100 lines, 8 fit the queue and up to two more may already have left it for the writer, so
    // at least 90 must have been dropped.
    EXPECT_GE(logger->dropped(), 100u - 8u - 2u);

    // Unstick the writer: read until the logger closes its end.
    ::fcntl(reader, F_SETFL, 0);
    std::thread drain([&] {
        std::vector<char> buf(65536);
        while (::read(reader, buf.data(), buf.size()) > 0) {
        }
    });
    // Destroying the logger closes the write end, so read returns 0 and the drain thread ends
    // before join.
    logger->flush();
    logger.reset();
    drain.join();
    ::close(reader);
}
#endif

} // namespace
} // namespace brindle::log
