#pragma once
// A one-shot signal between test threads. std::latch is not used: the MinGW build's libstdc++
// implements it on a waiter pool that can miss a wake-up and hang.

#include <condition_variable>
#include <mutex>

namespace brindle::test {

class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

} // namespace brindle::test
