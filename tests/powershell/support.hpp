#pragma once
// Running coroutines to completion and reading back log records in tests.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "install_script/script_file.hpp"
#include "log/logger.hpp"
#include "support/temp_dir.hpp"

namespace brindle::test {

template <class T>
T run_coroutine(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
    });
    io.run();
    io.restart();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// Installs a logger that lets every record through into a file of its own.
class LogCapture {
public:
    LogCapture() {
        auto file = platform::File::create_truncate(dir_ / "capture.log");
        log::install(std::make_unique<log::Logger>(std::move(*file), *log::Filter::parse("trace")));
    }
    std::string text() {
        log::installed()->flush();
        return read_file(dir_ / "capture.log");
    }
    bool contains(std::string_view needle) { return text().find(needle) != std::string::npos; }

private:
    TempDir dir_;
};

// Where PowerShell is looked for first under a SystemRoot (or windir) folder.
// The install script of the run tests: the fixture "stages" in this system's script language, run
// by sh here and by the fake powershell.exe on Windows. Its stages behave as the file "behaviour"
// beside it says (see tests/powershell/fixtures/stages.sh).
inline std::filesystem::path stages_fixture() {
    return std::filesystem::path(BRINDLE_SOURCE_DIR) / "tests" / "powershell" / "fixtures" /
           (std::string("stages.") + std::string(install_script::script_extension(install_script::native_script_kind)));
}

inline std::filesystem::path system_powershell(const std::filesystem::path& system_root) {
    return system_root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

} // namespace brindle::test
