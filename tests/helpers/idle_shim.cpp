// Stands in for a product process that keeps running (and keeps its executable busy) until killed.
#include <chrono>
#include <thread>

int main() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
