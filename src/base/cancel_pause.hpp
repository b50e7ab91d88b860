#pragma once
// A pause that a cancel request can end early, without losing a request to the channel.

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/cancel.hpp"

namespace brindle {

namespace cancel_pause_detail {

// At the deadline, wakes the receive with a request of our own rather than cancelling it:
// Boost 1.81's channel refuses every send after a cancelled receive until someone waits on it
// again, so a request sent in that gap would be lost. Requests carry nothing: taken by the
// receive, ours only wakes it; queued behind a real request the receive took first, it stands
// in for that one.
inline boost::asio::awaitable<void> wake_at(boost::asio::steady_timer& timer, CancelChannel& channel, bool& woken) {
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!ec) woken = request_cancel(channel);
}

inline boost::asio::awaitable<void> receive(CancelChannel& channel, boost::asio::steady_timer& timer, bool& received) {
    auto [ec] = co_await channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    received = !ec;
    timer.cancel();
}

} // namespace cancel_pause_detail

// Waits for the pause; true when a cancel request ended it early (the request is then taken).
// A request that comes as the pause ends is left in the channel for the next check.
inline boost::asio::awaitable<bool> cancelled_during(CancelChannel& channel, std::chrono::steady_clock::duration pause) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
    bool woken = false;
    bool received = false;
    co_await (cancel_pause_detail::receive(channel, timer, received) &&
              cancel_pause_detail::wake_at(timer, channel, woken));
    co_return received && !woken;
}

} // namespace brindle
