#include "shell/runtime.hpp"

#include "log/logger.hpp"

namespace brindle::shell {

Runtime::Runtime() : io_(1), work_(io_.get_executor()), thread_([this] {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            // A task must not take the runtime down with it; log and keep serving the others.
            log::error(log::target::lib, "task failed with an exception", {log::Field::debug("err", e.what())});
        }
    }
}) {}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

} // namespace brindle::shell
