#pragma once
// The command bridge and the event channel between the page and the native side.
//
// Page -> native: the IPC script posts {"id":n,"cmd":name,"args":"<JSON text>"}; the bridge
// answers every call it can read. Native -> page: events and answers share one ordered queue;
// each turn of the UI loop hands everything queued so far to the page in one script evaluation.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/app_handle.hpp"
#include "shell/backend.hpp"
#include "shell/commands.hpp"

namespace brindle::shell {

inline constexpr std::string_view theme_changed_channel = "plugin:window|theme-changed";

struct BridgeOptions {
    // Most items handed to the page in one evaluation; the rest follow in the next turn.
    std::size_t max_batch = 4096;
    // The system opener used by "plugin:shell|open".
    std::function<Result<void>(std::string_view url)> open_url;
};

class Bridge : public AppHandle {
public:
    Bridge(Backend& backend, boost::asio::any_io_executor runtime, CommandTable commands, BridgeOptions options);

    // UI thread: one message from the page.
    void handle_message(std::string_view message);
    // UI thread: the system theme changed.
    void theme_changed(Theme theme);

    // Any thread. The payload must be JSON text; events keep the order of their emit calls.
    Result<void> emit(std::string_view channel, std::string payload_json) override;
    void request_exit(int code) override;

    // After this, nothing more is handed to the page (emits fail).
    void close();

    // The script the page runs before its own scripts.
    static std::string init_script(std::string_view post_function);

private:
    void answer(std::uint64_t id, const Result<Json>& result);
    bool push(std::string item);
    void flush();
    Result<Json> call_builtin(std::string_view name, const Json& args, bool& handled);

    Backend& backend_;
    boost::asio::any_io_executor runtime_;
    CommandTable commands_;
    BridgeOptions options_;

    std::mutex mutex_;
    std::deque<std::string> queue_; // JSON items: [0,channel,payload] or [1,id,ok,value]
    bool flush_scheduled_ = false;
    bool closed_ = false;
};

} // namespace brindle::shell
