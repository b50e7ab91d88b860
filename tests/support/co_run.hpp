#pragma once
// Runs a coroutine to completion on a private io_context (tests only).

#include <chrono>
#include <future>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace brindle::test {

template <class T>
T co_run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return fut.get();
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
