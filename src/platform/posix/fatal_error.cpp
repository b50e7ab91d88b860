#include "platform/fatal_error.hpp"

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace brindle::platform {

void show_fatal_error(std::string_view, std::string_view text) {
    if (auto file = env_utf8("BRINDLE_TEST_FATAL_ERROR_FILE")) {
        if (auto f = File::create_truncate(*file)) (void)f->write_all(text);
    }
}

void no_system_error_dialogs() {}

} // namespace brindle::platform
