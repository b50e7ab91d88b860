#pragma once
// Runs a coroutine to completion, on a private io_context or on one the test keeps using.

#include <chrono>
#include <future>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace brindle::test {

// On the given context, which is ready to run again afterwards.
template <class T>
T co_run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    io.restart();
    return fut.get();
}

template <class T>
T co_run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    return co_run(io, std::move(task));
}

// Runs the context until done() holds or the limit has passed; returns done().
template <class Done>
bool run_until(boost::asio::io_context& io, Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        if (io.stopped()) io.restart();
        io.run_for(std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace brindle::test
