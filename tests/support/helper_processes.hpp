#pragma once
// Helper programs started from a test, on both systems, then killed or waited for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace brindle::test {

class HelperProcesses {
public:
    HelperProcesses() = default;
    HelperProcesses(const HelperProcesses&) = delete;
    HelperProcesses& operator=(const HelperProcesses&) = delete;
    // Whatever still runs at the end of the test is killed, so that nothing outlives it.
    ~HelperProcesses() {
        kill_all();
        wait_all(std::chrono::seconds(30));
    }

    // Starts a program; its output goes to pipes that nobody reads (helpers write little).
    // Returns the index of the child, or nullopt when it did not start.
    std::optional<std::size_t> start(const std::filesystem::path& program, std::vector<std::string> args,
                                     std::vector<std::pair<std::string, std::string>> env = {}) {
        platform::SpawnOptions o;
        o.program = program;
        o.args = std::move(args);
        o.env = std::move(env);
        auto child = platform::ChildProcess::spawn(io_.get_executor(), o);
        EXPECT_TRUE(child) << program << ": " << (child ? "" : child.error().chain());
        if (!child) return std::nullopt;
        children_.push_back(std::move(*child));
        waiting_.push_back(false);
        return children_.size() - 1;
    }

    std::uint32_t pid(std::size_t i) const { return children_[i].pid(); }

    void kill(std::size_t i) { (void)children_[i].kill(); }
    void kill_all() {
        for (auto& c : children_)
            if (!c.exit_code()) (void)c.kill();
    }

    // Waits until every child has exited (or the time is up); true when all have.
    bool wait_all(std::chrono::milliseconds limit) {
        for (std::size_t i = 0; i < children_.size(); ++i) watch(i);
        io_.restart();
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!all_exited() && std::chrono::steady_clock::now() < deadline) io_.run_for(std::chrono::milliseconds(50));
        return all_exited();
    }
    // The exit code of child i once it has been seen to end.
    std::optional<std::int32_t> exit_code(std::size_t i) {
        wait_one(i, std::chrono::seconds(30));
        return children_[i].exit_code();
    }
    bool wait_one(std::size_t i, std::chrono::milliseconds limit) {
        watch(i);
        io_.restart();
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!children_[i].exit_code() && std::chrono::steady_clock::now() < deadline)
            io_.run_for(std::chrono::milliseconds(20));
        return children_[i].exit_code().has_value();
    }
private:
    void watch(std::size_t i) {
        if (waiting_[i] || children_[i].exit_code()) return;
        waiting_[i] = true;
        children_[i].async_wait_exit([](auto, auto) {});
    }
    bool all_exited() const {
        for (const auto& c : children_)
            if (!c.exit_code()) return false;
        return true;
    }
    boost::asio::io_context io_;
    std::vector<platform::ChildProcess> children_;
    std::vector<bool> waiting_;
};

// Polls until the condition holds or the time is up; the condition's last answer.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a helper program wrote to a file, once it ends with a newline: the file can show up, or
// briefly fail to open, before its text can be read (seen under Wine right after the rename).
inline std::string read_text_when_written(const std::filesystem::path& p,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string text;
    eventually([&] {
        text = read_file(p);
        return text.ends_with('\n');
    }, limit);
    return text;
}

} // namespace brindle::test
