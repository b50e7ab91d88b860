// Installs the logger as start-up does, writes one record, starts the updater's exit watchdog
// and waits: the watchdog ends the process after 3 s, and its warning must be in the log.
#include <chrono>
#include <thread>

#include "lib/startup.hpp"
#include "log/logger.hpp"
#include "update/update_run.hpp"

int main() {
    brindle::app::prepare_logging();
    brindle::log::info(brindle::log::target::update, "waiting for the watchdog");
    brindle::update::start_process_exit_watchdog();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 3; // the watchdog did not end the process
}
