/*
 * Runs a program to completion on a private io_context and collects its standard output and
 * standard error into a CapturedRun. Both streams are read by handlers that re-arm themselves
 * after each read, while an exit handler records the exit code. The optional on_output callback
 * sees the standard output gathered so far after every stdout read. The context is pumped in short
 * slices until both streams end and the process has exited, or the limit passes; then the process
 * tree is killed and the code is left empty. A spawn failure is reported as a test failure and
 * returns an empty result.
 */
#pragma once
// A program run to its end with its standard output and error captured, on both systems.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace brindle::test {

struct CapturedRun {
    std::string out, err;
    std::optional<std::int32_t> code; // none when it had to be killed
};

// `on_output` sees the standard output so far (and the pid) after each read, until it returns
// true; it may act on the process meanwhile.
inline CapturedRun run_captured(const std::filesystem::path& program, std::vector<std::string> args,
                                std::vector<std::pair<std::string, std::string>> env,
                                std::function<bool(const std::string&, std::uint32_t)> on_output = {},
                                std::chrono::seconds limit = std::chrono::seconds(60),
                                std::optional<std::filesystem::path> working_dir = std::nullopt) {
    boost::asio::io_context io;
    platform::SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    o.env = std::move(env);
    o.working_dir = std::move(working_dir);
    CapturedRun r;
    auto child = platform::ChildProcess::spawn(io.get_executor(), o);
    if (!child) {
        ADD_FAILURE() << program << ": " << child.error().chain();
        return r;
    }
    std::array<char, 4096> out_buf, err_buf;
    bool out_done = false, err_done = false, exited = false;
    // The bytes are appended before the error is checked, so data that arrives together with the
    // end of the stream is kept. Once on_output returns true it is cleared and never called again.
    std::function<void(boost::system::error_code, std::size_t)> read_out = [&](auto ec, std::size_t n) {
        r.out.append(out_buf.data(), n);
        if (on_output && on_output(r.out, child->pid())) on_output = {};
        if (ec) return void(out_done = true);
        child->async_read_some(platform::ChildStream::Stdout, boost::asio::buffer(out_buf), read_out);
    };
    std::function<void(boost::system::error_code, std::size_t)> read_err = [&](auto ec, std::size_t n) {
        r.err.append(err_buf.data(), n);
        if (ec) return void(err_done = true);
        child->async_read_some(platform::ChildStream::Stderr, boost::asio::buffer(err_buf), read_err);
    };
    child->async_read_some(platform::ChildStream::Stdout, boost::asio::buffer(out_buf), read_out);
    child->async_read_some(platform::ChildStream::Stderr, boost::asio::buffer(err_buf), read_err);
    // Only the code is kept; the error argument of the exit handler is ignored.
    child->async_wait_exit([&](auto, std::int32_t code) {
        exited = true;
        r.code = code;
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Each slice lasts 20 ms, so the default limit of 60 s allows about 3000 slices.
    while (!(out_done && err_done && exited) && std::chrono::steady_clock::now() < deadline)
        io.run_for(std::chrono::milliseconds(20));
    // Only the exit decides failure: a process that exited while a stream was still open returns
    // its output so far without a failure.
    if (!exited) {
        ADD_FAILURE() << program << " did not end within " << limit.count() << " s; output so far:\n" << r.out << r.err;
        (void)child->kill_tree();
        // The result of kill_tree is ignored, and an empty code is how callers tell that the run
        // was killed.
        r.code.reset();
    }
    return r;
}

} // namespace brindle::test
