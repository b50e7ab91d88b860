#pragma once
// The table of named commands the page may call. A sync command is answered on the UI thread
// and must return quickly; an async command is a coroutine on the runtime.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "shell/json_reader.hpp"

namespace brindle::shell {

// Arguments are always a JSON object (`{}` when the page passed none).
using SyncCommand = std::function<Result<Json>(const Json& args)>;
using AsyncCommand = std::function<boost::asio::awaitable<Result<Json>>(Json args)>;

struct Command {
    SyncCommand sync;   // set for sync commands
    AsyncCommand async; // set for async commands
};

class CommandTable {
public:
    CommandTable& add_sync(std::string name, SyncCommand f) {
        commands_[std::move(name)] = Command{std::move(f), {}};
        return *this;
    }
    CommandTable& add_async(std::string name, AsyncCommand f) {
        commands_[std::move(name)] = Command{{}, std::move(f)};
        return *this;
    }
    const Command* find(std::string_view name) const {
        auto it = commands_.find(name);
        return it == commands_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Command, std::less<>> commands_;
};

} // namespace brindle::shell
