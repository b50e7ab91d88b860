#pragma once
// Runs blocking work on a thread of its own and lets a coroutine await its result, so the
// async runtime's thread never waits for the network or the disk.

#include <thread>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brindle {

// `work` is called on the new thread; the awaiting coroutine resumes on its own executor. The
// thread keeps the runtime alive until the result has been delivered.
template <class T, class F>
boost::asio::awaitable<T> run_on_worker(F work) {
    auto initiate = [](auto handler, F work) {
        auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        std::thread([handler = std::move(handler), guard = std::move(guard), work = std::move(work)]() mutable {
            T result = work();
            auto executor = guard.get_executor();
            boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
            guard.reset();
        }).detach();
    };
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(work));
}

} // namespace brindle
