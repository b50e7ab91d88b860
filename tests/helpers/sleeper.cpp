// A process that does nothing for a minute (unless killed): a live process id for the tests, or
// a stand-in for a running executable.
#include <chrono>
#include <thread>

int main() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
