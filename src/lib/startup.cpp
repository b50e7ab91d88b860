#include "lib/startup.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "log/logger.hpp"
#include "paths/home.hpp"
#include "platform/fs.hpp"

namespace brindle {

void prepare_logging() {
    auto dir = paths::log_dir();
    if (auto r = platform::create_directories(dir); !r) {
        auto line = fmt::format("[brindle-setup] could not create log dir {}: {}\n", path_to_utf8(dir), r.error());
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    log::init_logging(dir);
}

StartupOptions read_startup_options(const std::vector<std::optional<std::string>>& args) {
    auto opts = parse_startup_options(args);
    log::info(log::target::lib, "Brindle installer starting",
              {log::Field::display("mode", log_form(opts.mode())), log::Field("force_setup", opts.force_setup)});
    return opts;
}

} // namespace brindle
