// Peak memory for one very long line of script output, through the install script's real path:
// run_install_script (events built for every line, log records written) and the result-frame
// search over what it collected. A shell script stands in for the install script and has this
// program write the line.
//
//   bench_long_line [MiB [nul|letters]]   (default 100 letters)
//   bench_long_line --emit <bytes> <nul|letters>
//
// Prints the peak resident size before the run (idle) and after it, and the growth.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
#include "powershell/protocol.hpp"

namespace {

using namespace brindle;

int emit(std::size_t bytes, bool nul) {
    std::string block(1 << 16, nul ? '\0' : 'x');
    while (bytes > 0) {
        std::size_t n = std::min(bytes, block.size());
        if (::write(1, block.data(), n) != static_cast<ssize_t>(n)) return 1;
        bytes -= n;
    }
    return ::write(1, "\n", 1) == 1 ? 0 : 1;
}

// Like the window's handle: every event is serialised, then let go.
class CountingApp : public AppHandle {
public:
    Result<void> emit(std::string_view, std::string payload) override {
        bytes += payload.size();
        return {};
    }
    void request_exit(int) override {}
    std::size_t bytes = 0;
};

long peak_kib() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--emit") == 0)
        return emit(std::stoull(argv[2]), std::strcmp(argv[3], "nul") == 0);

    std::size_t mib = argc > 1 ? std::stoull(argv[1]) : 100;
    bool nul = argc > 2 && std::strcmp(argv[2], "nul") == 0;
    auto dir = std::filesystem::temp_directory_path() / fmt::format("bench-long-line-{}", ::getpid());
    std::filesystem::create_directories(dir);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    {
        std::ofstream script(dir / "install.sh");
        script << "exec '" << exe << "' --emit " << (mib << 20) << (nul ? " nul" : " letters") << "\n";
    }
    auto file = platform::File::create_truncate(dir / "bench.log");
    if (!file) return 2;
    log::install(std::make_unique<log::Logger>(std::move(*file), *log::Filter::parse("info")));

    CountingApp app;
    long idle = peak_kib();
    bool ok = false, frame = true;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto run = co_await powershell::run_install_script("bench", bootstrap::script_lines_as_events(app, "bench"),
                                                               dir / "install.sh", {}, nullptr, std::nullopt, {},
                                                               install_script::ScriptKind::Shell);
            ok = run && run->exit_code == 0;
            if (run) frame = powershell::find_result_frame(run->stdout_text, "bench").has_value();
        },
        boost::asio::detached);
    io.run();
    log::installed()->flush();
    long peak = peak_kib();
    std::filesystem::remove_all(dir);

    fmt::print("one {} MiB line of {}: peak RSS idle {} MiB, after {} MiB, growth {} MiB; {} KiB of events\n", mib,
               nul ? "NUL bytes" : "letters", idle / 1024, peak / 1024, (peak - idle) / 1024, app.bytes / 1024);
    if (!ok || frame) fmt::print("FAILED: the run failed or found a frame\n");
    return ok && !frame ? 0 : 1;
}
