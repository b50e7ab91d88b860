#pragma once
// The asynchronous runtime: one io_context run by one thread. Async commands and background
// tasks are coroutines on it; nothing on it may block.

#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace brindle::shell {

class Runtime {
public:
    Runtime();
    // Stops the context and joins the thread; then the context goes, and with it every
    // unfinished task: the context destroys the handlers it holds, which destroys the suspended
    // coroutines and runs their guards (on the destroying thread). So everything a task's frame
    // refers to must outlive the runtime, and every I/O object bound to the context must be gone
    // before it.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::io_context& context() { return io_; }
    // Stops the context and, unless called from the runtime itself, waits for its thread.
    void stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

} // namespace brindle::shell
