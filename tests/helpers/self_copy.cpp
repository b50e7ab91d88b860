// Runs copy_installer_to_home with the program's own logging, as the setup program would.
#include "lib/startup.hpp"
#include "log/logger.hpp"
#include "paths/home.hpp"

int main() {
    brindle::app::prepare_logging();
    auto r = brindle::paths::copy_installer_to_home();
    if (auto* l = brindle::log::installed()) l->flush();
    return r ? 0 : 1;
}
