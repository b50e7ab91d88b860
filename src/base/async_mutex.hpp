#pragma once
// A mutex for coroutines: waiting for it suspends the task instead of blocking a thread. It is a
// channel of capacity 1 whose single slot is the lock; waiters are served in order.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brindle {

class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_) mutex_->unlock();
        }

    private:
        AsyncMutex* mutex_;
    };

    explicit AsyncMutex(const boost::asio::any_io_executor& ex) : slot_(ex, 1) {}

    boost::asio::awaitable<Guard> lock() {
        co_await slot_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
        co_return Guard(this);
    }
    void unlock() { slot_.try_receive([](boost::system::error_code) {}); }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

} // namespace brindle
