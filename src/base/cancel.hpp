#pragma once
// The cancel channel: bounded (capacity 1), messages carry no data. A send that finds the
// channel full is dropped, so a run sees at most one pending request.

#include <memory>

#include <boost/asio/experimental/concurrent_channel.hpp>

namespace brindle {

using CancelChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

inline std::shared_ptr<CancelChannel> make_cancel_channel(const boost::asio::any_io_executor& ex) {
    return std::make_shared<CancelChannel>(ex, 1);
}

// Puts one request into the channel without waiting; false when one is already waiting or the
// channel is closed.
inline bool request_cancel(CancelChannel& ch) { return ch.try_send(boost::system::error_code{}); }

} // namespace brindle
