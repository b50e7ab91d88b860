#pragma once
// Runs a coroutine to completion on a private io_context (tests only).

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

} // namespace brindle::test
