/*
 * Stands in for the front end in tests by recording each emitted event as a channel and payload
 * pair, and the last requested exit code. All of this sits under one mutex, so a test thread can
 * read it while other threads emit. fail_emits turns emit into an error return, and clear forgets
 * both the events and the exit code.
 */
#pragma once
// An AppHandle that records what is sent to the front end.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.hpp"

namespace brindle::test {

class RecordingApp : public AppHandle {
public:
    Result<void> emit(std::string_view channel, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        // The check comes before recording, so a failed emit leaves the event list unchanged.
        if (fail_emits_) return fail("event loop is gone");
        events_.emplace_back(std::string(channel), std::move(payload_json));
        return {};
    }
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
    }

    // Returns a copy taken under the lock, so callers can iterate over it without holding the
    // mutex.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Payloads only.
    std::vector<std::string> payloads() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.second);
        return out;
    }
    std::optional<int> exit_code() const {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        exit_code_.reset();
    }
    void fail_emits(bool on) {
        std::lock_guard lock(mutex_);
        fail_emits_ = on;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::optional<int> exit_code_;
    bool fail_emits_ = false;
};

} // namespace brindle::test
