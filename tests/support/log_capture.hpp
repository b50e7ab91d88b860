#pragma once
// Installs a logger that lets every record through into a file of its own, for tests that read
// back what was logged.

#include <memory>
#include <string>
#include <string_view>

#include "log/logger.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace brindle::test {

class LogCapture {
public:
    // filter: directives as BRINDLE_BOOTSTRAP_LOG takes them.
    explicit LogCapture(std::string_view filter = "trace") {
        auto file = platform::File::create_truncate(dir_ / "capture.log");
        log::install(std::make_unique<log::Logger>(std::move(*file), *log::Filter::parse(filter)));
    }
    std::string text() {
        log::installed()->flush();
        return read_file(dir_ / "capture.log");
    }
    bool contains(std::string_view needle) { return text().find(needle) != std::string::npos; }

private:
    TempDir dir_;
};

// The last record of a log text, without its time, level and target: from its message on.
inline std::string last_line(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    auto line = text.substr(text.rfind('\n') + 1);
    const auto message = line.find(": ");
    return std::string(message == std::string_view::npos ? line : line.substr(message + 2));
}

} // namespace brindle::test
