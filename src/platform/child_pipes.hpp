#pragma once
// What both systems' child processes keep alike: our ends of the two pipes, and the completions
// that need no waiting. Included only by the implementations under posix/ and win/.

#include <cstdint>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "platform/process.hpp"

namespace brindle::platform {

// Our ends of the child's standard output and error; empty for a detached child or once closed.
template <class Stream>
struct ChildPipes {
    std::optional<Stream> out;
    std::optional<Stream> err;

    Stream* get(ChildStream s) {
        auto& slot = s == ChildStream::Stdout ? out : err;
        return slot ? &*slot : nullptr;
    }
    void close(ChildStream s) { (s == ChildStream::Stdout ? out : err).reset(); }
};

// Completes an exit wait that has nothing to wait for, through the executor rather than inside
// the call that started it.
inline void post_exit(boost::asio::any_completion_handler<ChildProcess::ExitSignature> handler,
                      boost::system::error_code ec, std::int32_t code, const boost::asio::any_io_executor& ex) {
    boost::asio::post(ex, boost::asio::append(std::move(handler), ec, code));
}

// Completes a read of a pipe we do not have (any more).
inline void post_no_stream(boost::asio::any_completion_handler<ChildProcess::ReadSignature> handler,
                           const boost::asio::any_io_executor& ex) {
    boost::asio::post(ex, boost::asio::append(std::move(handler),
                                              boost::system::error_code(boost::asio::error::bad_descriptor),
                                              std::size_t{0}));
}

} // namespace brindle::platform
