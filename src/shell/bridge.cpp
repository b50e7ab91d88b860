/*
 * Carries calls from the page to registered commands, and carries answers and events back.
 * handle_message parses a message, runs a built-in, sync or async command and passes the outcome
 * to answer. Answers and emit both go through push into one mutex-guarded queue. push keeps at
 * most one flush scheduled on the UI loop; flush hands up to max_batch items to the page in one
 * eval and reschedules itself while items remain. After close, every push fails.
 */
#include "shell/bridge.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "log/logger.hpp"
#include "shell/open_scope.hpp"

namespace brindle::shell {

namespace {

// Each flushed script is the prefix, comma-separated items, then the suffix; the && guard makes it
// do nothing in a page without the IPC object.
constexpr std::string_view receive_prefix = "window.__BRINDLE_IPC__&&window.__BRINDLE_IPC__.__receive([";
constexpr std::string_view receive_suffix = "])";

// Runs once per page. invoke sends the arguments as JSON text and keeps the promise under a fresh
// id. receive settles kept promises from answer items, and passes event items to a copy of the
// channel's listeners, skipping any removed meanwhile.
constexpr std::string_view ipc_script_body = R"JS((function () {
  if (window.__BRINDLE_IPC__) return;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  function receive(items) {
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (item[0] === 0) {
        var set = listeners.get(item[1]);
        if (!set) continue;
        var entries = Array.from(set);
        for (var k = 0; k < entries.length; k++) {
          if (!set.has(entries[k])) continue;
          try { entries[k].handler(item[2]); } catch (e) { console.error(e); }
        }
      } else {
        var call = pending.get(item[1]);
        if (!call) continue;
        pending.delete(item[1]);
        if (item[2]) call.resolve(item[3]); else call.reject(item[3]);
      }
    }
  }
  var ipc = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var text;
        try { text = JSON.stringify(args === undefined || args === null ? {} : args); }
        catch (e) { reject(String(e)); return; }
        if (text === undefined) text = "null";
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        post(JSON.stringify({ id: id, cmd: String(cmd), args: text }));
      });
    },
    listen: function (channel, handler) {
      var set = listeners.get(channel);
      if (!set) { set = new Set(); listeners.set(channel, set); }
      var entry = { handler: handler };
      set.add(entry);
      return function () { set.delete(entry); };
    }
  };
  Object.defineProperty(ipc, "__receive", { value: receive });
  Object.defineProperty(window, "__BRINDLE_IPC__", { value: Object.freeze(ipc) });
})();
)JS";

// Builds [1,id,ok,value], e.g. [1,7,true,{"n":2}]; on failure, value is the error text as a JSON
// string.
std::string answer_item(std::uint64_t id, const Result<Json>& result) {
    std::string item = fmt::format("[1,{},", id);
    if (result) {
        item += "true,";
        // Compact dump; invalid UTF-8 in strings is replaced instead of throwing.
        item += result->dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        item += "false,";
        // Failure texts can carry bytes from outside (the JSON reader quotes what it last read,
        // a system text may name a path): the page's script must stay valid UTF-8.
        append_json_string(item, utf8_lossy(fmt::format("{:#}", result.error())));
    }
    item += ']';
    return item;
}

} // namespace

Bridge::Bridge(Backend& backend, boost::asio::any_io_executor runtime, CommandTable commands, BridgeOptions options)
    : backend_(backend), runtime_(std::move(runtime)), commands_(std::move(commands)), options_(std::move(options)) {
    // With zero, flush would take nothing, find items still queued and return without
    // rescheduling, so the queue would stall.
    if (options_.max_batch == 0) options_.max_batch = 1;
}

// The IPC script is wrapped in a function with a local `post` bound to the backend's post
// function, which keeps `post` out of the page's globals.
std::string Bridge::init_script(std::string_view post_function) {
    return fmt::format("var post = {};\n{}", post_function, ipc_script_body).insert(0, "(function () {\n") +
           "})();\n";
}

void Bridge::handle_message(std::string_view message) {
    std::uint64_t id = 0;
    std::string name;
    std::string args_text;
    try {
        Json m = Json::parse(message);
        // The IPC script numbers its calls 1, 2, 3…; a negative or fractional id would be
        // answered under a number the page never used.
        if (!m.at("id").is_number_unsigned()) {
            log::warn(log::target::lib, "unreadable message from the page", {log::Field::display("err", "id is not an unsigned integer")});
            return;
        }
        // Missing keys and wrong types in these reads throw Json exceptions, caught below like
        // parse errors.
        id = m.at("id").get<std::uint64_t>();
        name = m.at("cmd").get<std::string>();
        args_text = m.at("args").get<std::string>();
    } catch (const Json::exception& e) {
        // Not from our IPC script: there is no call to answer.
        log::warn(log::target::lib, "unreadable message from the page", {log::Field::debug("err", e.what())});
        return;
    }

    if (log::enabled(log::Level::Debug, log::target::lib))
        log::debug(log::target::lib, "command received", {log::Field("id", id), log::Field::display("cmd", name)});

    // args arrives as a string inside the message, so it is parsed again; a failure here is
    // answered under the call's id.
    auto args = read_json(args_text);
    if (!args) return answer(id, fail(std::move(args.error())));
    // Commands always receive an object; an array, for example, is refused with its type named.
    if (!args->is_object()) return answer(id, failf("invalid arguments: expected an object, found {}", json_type_name(*args)));

    // plugin: names never reach the command table, so a registered command cannot stand in for a
    // built-in.
    if (name.starts_with("plugin:")) {
        bool handled = false;
        auto r = call_builtin(name, *args, handled);
        if (handled) return answer(id, r);
        return answer(id, failf("unknown command: {}", name));
    }

    const Command* command = commands_.find(name);
    if (!command) return answer(id, failf("unknown command: {}", name));

    // Sync commands run here on the UI thread; an exception becomes the call's failure instead of
    // leaving handle_message.
    if (command->sync) {
        Result<Json> r = fail("command failed");
        try {
            r = command->sync(*args);
        } catch (const std::exception& e) {
            r = fail(e.what());
        }
        return answer(id, r);
    }

    // Async commands run on the runtime executor, and the completion may run on a runtime thread,
    // which is why answer goes through the locked queue. The completion captures this, so the
    // bridge must outlive every call in flight.
    boost::asio::co_spawn(
        runtime_, command->async(std::move(*args)),
        [this, id](std::exception_ptr ep, Result<Json> r) {
            if (ep) {
                try {
                    std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    r = fail(e.what());
                } catch (...) {
                    r = fail("command failed");
                }
            }
            answer(id, r);
        });
}

// handled is cleared only when no built-in matches, so an unknown plugin: name is told apart from
// a built-in that failed.
Result<Json> Bridge::call_builtin(std::string_view name, const Json& args, bool& handled) {
    handled = true;
    if (name == "plugin:window|theme") return Json(wire_form(backend_.theme()));
    if (name == "plugin:shell|open") {
        auto it = args.find("path");
        if (it == args.end() || !it->is_string())
            return failf("invalid arguments: `path` must be a string");
        auto target = it->get<std::string>();
        if (!open_target_allowed(target)) return failf("not allowed: {}", target);
        if (!options_.open_url) return fail("no opener available");
        if (auto r = options_.open_url(target); !r) return fail(std::move(r.error()));
        return Json(nullptr);
    }
    if (name == "plugin:process|exit") {
        auto it = args.find("code");
        if (it == args.end() || !it->is_number_integer())
            return failf("invalid arguments: `code` must be an integer");
        auto code = it->get<std::int64_t>();
        // Range-checked before the cast, so e.g. 4294967296 is refused instead of wrapping.
        if (code < INT32_MIN || code > INT32_MAX) return failf("invalid arguments: exit code {} is out of range", code);
        request_exit(static_cast<int>(code));
        return Json(nullptr);
    }
    handled = false;
    return Json(nullptr);
}

// The quoted wire form, e.g. "dark", is valid JSON, so only a closed bridge makes this emit fail;
// that result is dropped.
void Bridge::theme_changed(Theme theme) {
    (void)emit(theme_changed_channel, fmt::format("\"{}\"", wire_form(theme)));
}

Result<void> Bridge::emit(std::string_view channel, std::string payload_json) {
    // The payload is spliced into a script as it is, so only JSON may pass.
    if (!Json::accept(payload_json)) return fail("event payload is not JSON");
    // The event item [0,channel,payload], e.g. [0,"plugin:window|theme-changed","dark"].
    std::string item = "[0,";
    append_json_string(item, channel);
    item += ',';
    item += payload_json;
    item += ']';
    if (!push(std::move(item))) return fail("the window is closed");
    return {};
}

void Bridge::request_exit(int code) { backend_.quit(code); }

// Queued items are discarded; a flush already scheduled then finds an empty queue and evaluates
// nothing.
void Bridge::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

void Bridge::answer(std::uint64_t id, const Result<Json>& result) {
    if (log::enabled(log::Level::Debug, log::target::lib))
        log::debug(log::target::lib, "command answered", {log::Field("id", id), log::Field("ok", result.has_value())});
    if (!push(answer_item(id, result))) log::debug(log::target::lib, "answer dropped: the window is closed");
}

bool Bridge::push(std::string item) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(item));
        // Only the push that finds no flush pending schedules one, so a burst of items costs one
        // dispatch.
        if (!flush_scheduled_) flush_scheduled_ = schedule = true;
    }
    // The dispatch is made outside the lock; the callback captures this, so the bridge must
    // outlive every flush it has scheduled.
    if (schedule) backend_.dispatch([this] { flush(); });
    return true;
}

void Bridge::flush() {
    std::string script(receive_prefix);
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        // With max_batch 4096 and 5000 items queued, this flush takes 4096 and the other 904 wait
        // for the next one.
        std::size_t n = std::min(queue_.size(), options_.max_batch);
        for (std::size_t i = 0; i < n; ++i) {
            if (i) script += ',';
            script += queue_.front();
            queue_.pop_front();
        }
        more = !queue_.empty();
        // Cleared under the same lock as the last pop, so the next push schedules a fresh flush.
        if (!more) flush_scheduled_ = false;
        if (n == 0) return;
    }
    script += receive_suffix;
    // The follow-up is dispatched before this eval, so the rest arrives in a later turn, in order.
    if (more) backend_.dispatch([this] { flush(); });
    backend_.eval(script);
}

} // namespace brindle::shell
