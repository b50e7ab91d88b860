#include "base/cancel_pause.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/co_run.hpp"

namespace brindle {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

bool takes_request(CancelChannel& channel) {
    bool got = false;
    channel.try_receive([&](boost::system::error_code ec) { got = !ec; });
    return got;
}

TEST(CancelledDuring, ARequestEndsThePauseAndIsTaken) {
    struct Case {
        const char* what;
        bool sent_before;
    };
    for (auto c : {Case{"request already waiting", true}, Case{"request during the pause", false}}) {
        asio::io_context io;
        auto channel = make_cancel_channel(io.get_executor());
        if (c.sent_before) {
            ASSERT_TRUE(request_cancel(*channel));
        }
        asio::steady_timer later(io, 20ms);
        if (!c.sent_before) later.async_wait([&](boost::system::error_code) { request_cancel(*channel); });
        // A pause far longer than the test: only the request can end it in time.
        EXPECT_TRUE(test::co_run(io, cancelled_during(*channel, 1h))) << c.what;
        EXPECT_FALSE(takes_request(*channel)) << c.what;
    }
}

// After a pause that ran out, the channel still takes a request (a receive cancelled the plain
// way leaves Boost 1.81's channel refusing sends), and nothing was left in it.
TEST(CancelledDuring, APauseThatRunsOutLeavesTheChannelAsItWas) {
    asio::io_context io;
    auto channel = make_cancel_channel(io.get_executor());
    EXPECT_FALSE(test::co_run(io, cancelled_during(*channel, 10ms)));
    EXPECT_FALSE(takes_request(*channel));
    EXPECT_TRUE(request_cancel(*channel));
    EXPECT_TRUE(takes_request(*channel));
}

} // namespace
} // namespace brindle
