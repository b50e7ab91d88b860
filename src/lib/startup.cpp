#include "lib/startup.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/home.hpp"
#include "lib/unattended.hpp"
#include "platform/console.hpp"
#include "platform/fatal_error.hpp"
#include "platform/fs.hpp"

namespace brindle::app {

std::optional<int> refuse_unusable_home(const StartupOptions& options) {
    auto ready = paths::prepare_home();
    if (ready) return std::nullopt;
    auto line = fmt::format("brindle-setup: {:#}\n", ready.error());
    if (options.unattended) platform::attach_parent_console();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (!options.unattended) platform::show_fatal_error("Brindle Agent Setup", line);
    return exit_code::run_failed;
}

void prepare_logging() {
    const auto file = paths::log_file_path();
    const auto dir = file.parent_path();
    if (auto r = platform::create_directories(dir); !r) {
        auto line = fmt::format("[brindle-setup] could not create log dir {}: {}\n", path_to_utf8(dir), r.error());
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    log::init_logging(file);
}

void log_startup_options(const StartupOptions& options) {
    log::info(log::target::lib, "Brindle installer starting",
              {log::Field::display("mode", log_form(options.mode())), log::Field("force_setup", options.force_setup)});
}

StartupOptions read_startup_options(const std::vector<std::optional<std::string>>& args) {
    auto opts = parse_startup_options(args);
    log_startup_options(opts);
    return opts;
}

} // namespace brindle::app
