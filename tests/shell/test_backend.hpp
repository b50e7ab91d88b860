/*
 * Implements shell::Backend in-process so that bridge tests can run without a webview. TestBackend
 * keeps one mutex-guarded state: run() executes dispatched tasks on its calling thread until
 * quit(), and eval() parses each script the bridge sends and appends its items to a log. Test
 * threads wait on that log through the same condition variable. Logged items that start with 0 are
 * events [0, channel, payload], and those that start with 1 are answers [1, id, resolved, value].
 * BridgeHarness runs the loop on its own thread and posts page messages through dispatch.
 */
#pragma once
// An in-process backend: its "UI thread" is a plain thread with a task queue, and the page is
// this object, which reads what the bridge hands over and posts messages like the IPC script.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/json_reader.hpp"
#include "shell/runtime.hpp"

namespace brindle::test {

class TestBackend : public shell::Backend {
public:
    std::string post_function() const override { return "function (m) {}"; }
    std::string ipc_origin() const override { return "test://ipc"; }
    std::string app_origin() const override { return "test://app"; }

    // Keeps only the latest window: a second call replaces the config, URL, init script and hooks.
    // Visibility starts as the config says.
    Result<void> create_window(const shell::WindowConfig& w, const std::string& url, const std::string& init,
                               shell::BackendHooks hooks) override {
        std::lock_guard lock(mutex_);
        window_ = w;
        url_ = url;
        init_script_ = init;
        hooks_ = std::move(hooks);
        visible_ = w.visible;
        return {};
    }
    bool has_window(std::string_view label) const override { return window_ && window_->label == label; }
    Result<void> show_window(std::string_view label) override {
        if (!has_window(label)) return fail("no such window");
        visible_ = true;
        return {};
    }

    // Records the calling thread as the UI thread, then unlocks around each task so that a task
    // can dispatch more work or reach eval without deadlocking. Once quit is set, tasks still
    // queued are dropped.
    int run() override {
        ui_thread_ = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            if (quit_) return code_;
            auto f = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            f();
            lock.lock();
        }
    }
    // Only the first call counts, and later exit codes are ignored.
    void quit(int code) override {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        quit_ = true;
        code_ = code;
        cv_.notify_all();
    }
    void dispatch(std::function<void()> f) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(f));
        cv_.notify_all();
    }
    // The script must be exactly the receive call. The text between the prefix and the final
    // parenthesis is parsed as a JSON array, so a script ending in ([[0,"ch",1]]) logs one event
    // and a batch of size 1. A failed ASSERT returns without logging anything.
    void eval(const std::string& script) override {
        constexpr std::string_view prefix = "window.__BRINDLE_IPC__&&window.__BRINDLE_IPC__.__receive(";
        ASSERT_TRUE(script.starts_with(prefix)) << script;
        ASSERT_TRUE(script.ends_with(")")) << script;
        auto items = shell::Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
        std::lock_guard lock(mutex_);
        batches_.push_back(items.size());
        for (auto& item : items) items_.push_back(std::move(item));
        cv_.notify_all();
    }
    shell::Theme theme() const override { return theme_; }

    // --- the page's side ---
    shell::Theme theme_ = shell::Theme::Light;
    bool visible_ = false;
    std::optional<shell::WindowConfig> window_;
    std::string url_;
    std::string init_script_;
    shell::BackendHooks hooks_;
    std::thread::id ui_thread_;

    std::vector<std::size_t> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    // Every [channel, payload] delivered so far.
    std::vector<std::pair<std::string, shell::Json>> events() {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, shell::Json>> out;
        for (const auto& i : items_)
            if (i[0] == 0) out.emplace_back(i[1].get<std::string>(), i[2]);
        return out;
    }
    // Waits for `count` events.
    std::vector<std::pair<std::string, shell::Json>> wait_events(std::size_t count) {
        {
            std::unique_lock lock(mutex_);
            // Gives up after 20 seconds and returns whatever events exist, so callers must check
            // the count themselves.
            cv_.wait_for(lock, std::chrono::seconds(20), [&] {
                std::size_t n = 0;
                for (const auto& i : items_) n += i[0] == 0;
                return n >= count;
            });
        }
        return events();
    }
    // Waits for the answer to call `id`: (resolved, value).
    std::pair<bool, shell::Json> wait_answer(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        std::optional<std::pair<bool, shell::Json>> found;
        // Rescans the whole log on each wakeup. If the id was answered more than once, the last
        // answer wins.
        cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& i : items_)
                if (i[0] == 1 && i[1] == id) found.emplace(i[2].get<bool>(), i[3]);
            return found.has_value();
        });
        // A timeout records a non-fatal test failure and yields (false, null) so that the test can
        // continue.
        if (!found) {
            ADD_FAILURE() << "no answer to call " << id;
            return {false, nullptr};
        }
        return *found;
    }
    // Index of an item (answer id or event payload) in delivery order.
    std::vector<shell::Json> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    int code_ = 0;
    std::vector<std::size_t> batches_;
    std::vector<shell::Json> items_;
};

// A bridge on the test backend with a running UI thread and runtime.
class BridgeHarness {
public:
    explicit BridgeHarness(shell::CommandTable table, shell::BridgeOptions options = {})
        : bridge(backend, runtime.executor(), std::move(table), std::move(options)) {
        // exit_code_ is written by the UI thread and read only after that thread is joined.
        ui_ = std::thread([this] { exit_code_ = backend.run(); });
    }
    // Stops the runtime and the loop first, and closes the bridge only after the UI thread has
    // ended, so no queued task runs during close.
    ~BridgeHarness() {
        runtime.stop();
        backend.quit(0);
        if (ui_.joinable()) ui_.join();
        bridge.close();
    }

    // Posts a raw message as the page would.
    void post(std::string message) {
        // The message is moved into the task, so handle_message runs on the UI thread rather than
        // the test thread.
        backend.dispatch([this, m = std::move(message)] { bridge.handle_message(m); });
    }
    // Calls a command with the given argument text and waits for its answer.
    std::pair<bool, shell::Json> call(const std::string& cmd, const std::string& args_text = "{}") {
        auto id = next_id_++;
        // args travels as a JSON string holding the text, not as a nested object. Ids count up
        // from 1 for each harness.
        shell::Json m = {{"id", id}, {"cmd", cmd}, {"args", args_text}};
        post(m.dump());
        return backend.wait_answer(id);
    }
    // Blocks until the loop ends, which requires a quit from elsewhere. The destructor skips its
    // join if this has already run.
    int join() {
        ui_.join();
        return exit_code_;
    }

    // Declared before bridge because the bridge's initializer uses both backend and
    // runtime.executor().
    TestBackend backend;
    shell::Runtime runtime;
    shell::Bridge bridge;

private:
    std::thread ui_;
    int exit_code_ = -1;
    std::uint64_t next_id_ = 1;
};

} // namespace brindle::test
