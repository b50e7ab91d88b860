/*
 * Tests the Bridge between the window and the native command table. A message with an id, a
 * command name and JSON argument text is dispatched to a sync or async handler, and its result or
 * error goes back as an answer. Native code can also emit events to the window, and they keep the
 * order they were emitted in. BridgeHarness pairs the bridge with a test backend that records
 * answers, events and batches. Its call posts one call and waits for that call's answer, returning
 * the ok flag and the value. Sync handlers run on the UI thread and async ones run off it.
 */
#include "shell/bridge.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "shell/test_backend.hpp"
#include "support/gate.hpp"

namespace brindle::shell {
namespace {

using test::BridgeHarness;
namespace asio = boost::asio;

// Holds the thread each kind of handler last ran on. The fields are atomic because the handlers
// write them on bridge threads while the test thread reads them.
struct ThreadSeen {
    std::atomic<std::thread::id> sync_thread;
    std::atomic<std::thread::id> async_thread;
};

// One command for each outcome: a value, null, an error with context, an error with invalid UTF-8,
// and a throw, for both sync and async handlers. slow_add waits 20 ms so that its answer arrives
// after a real suspension.
CommandTable sample_table(ThreadSeen& seen) {
    CommandTable t;
    t.add_sync("echo", [&seen](const Json& args) -> Result<Json> {
        seen.sync_thread = std::this_thread::get_id();
        return args;
    });
    t.add_sync("sync_null", [](const Json&) -> Result<Json> { return Json(nullptr); });
    t.add_sync("sync_fail", [](const Json&) -> Result<Json> { return fail(Error("disk gone").context("reading x")); });
    t.add_sync("sync_bad_bytes", [](const Json&) -> Result<Json> { return fail("not UTF-8: \xff"); });
    t.add_sync("sync_throw", [](const Json&) -> Result<Json> { throw std::runtime_error("boom"); });
    t.add_async("slow_add", [&seen](Json args) -> asio::awaitable<Result<Json>> {
        seen.async_thread = std::this_thread::get_id();
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
        co_return Json(args.at("a").get<int>() + args.at("b").get<int>());
    });
    t.add_async("async_fail", [](Json) -> asio::awaitable<Result<Json>> { co_return fail("Bootstrap is already running"); });
    t.add_async("async_throw", [](Json) -> asio::awaitable<Result<Json>> {
        throw std::runtime_error("async boom");
        co_return Json(nullptr);
    });
    return t;
}

TEST(Bridge, AnswersEveryKindOfCall) {
    ThreadSeen seen;
    BridgeHarness h(sample_table(seen));
    struct Case {
        std::string cmd;
        std::string args;
        bool ok;
        Json value;
    };
    // An error's context is joined in front of its message, and invalid UTF-8 in a message comes
    // back as U+FFFD. Arguments must be a JSON object, and a duplicate key is refused at any
    // depth. The deeply nested case is refused before decoding with a fixed depth message.
    const Case cases[] = {
        {"echo", R"({"x":[1,"two",null],"b":true})", true, Json::parse(R"({"x":[1,"two",null],"b":true})")},
        {"sync_null", "{}", true, nullptr},
        {"sync_fail", "{}", false, "reading x: disk gone"},
        {"sync_throw", "{}", false, "boom"},
        {"sync_bad_bytes", "{}", false, "not UTF-8: \uFFFD"},
        {"slow_add", R"({"a":2,"b":40})", true, 42},
        {"async_fail", "{}", false, "Bootstrap is already running"},
        {"async_throw", "{}", false, "async boom"},
        {"no_such_command", "{}", false, "unknown command: no_such_command"},
        {"plugin:nothing|here", "{}", false, "unknown command: plugin:nothing|here"},
        {"echo", R"({"a":1,"a":2})", false, "duplicate key `a`"},
        {"echo", R"({"o":{"k":1,"k":1}})", false, "duplicate key `k`"},
        {"echo", "[1]", false, "invalid arguments: expected an object, found array"},
        {"echo", "null", false, "invalid arguments: expected an object, found null"},
        // Refused before it is decoded: copying or writing out such a value would overflow the stack.
        {"echo", R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}", false,
         "nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        auto [ok, value] = h.call(c.cmd, c.args);
        EXPECT_EQ(ok, c.ok) << c.cmd << " " << c.args;
        EXPECT_EQ(value, c.value) << c.cmd << " " << c.args;
    }
    // The JSON reader's own message for text that is not JSON.
    auto [ok, value] = h.call("echo", R"({"a":)");
    // Text that is not valid JSON gets the JSON library's own parse error message.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.get<std::string>().starts_with("[json.exception.parse_error")) << value;
    // ... which quotes the bytes it last read, here the first byte of a two-byte character.
    std::tie(ok, value) = h.call("echo", "{\"a\":\xce\x83}");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.get<std::string>().ends_with("last read: '\"a\":\uFFFD'")) << value;

    // Sync handlers ran on the UI thread. The async handler ran on some other thread, and the
    // non-default id shows that it ran at all.
    EXPECT_EQ(seen.sync_thread.load(), h.backend.ui_thread_);
    EXPECT_NE(seen.async_thread.load(), h.backend.ui_thread_);
    EXPECT_NE(seen.async_thread.load(), std::thread::id{});
}

TEST(Bridge, MessagesThatAreNotCallsAreIgnoredAndLaterCallsStillWork) {
    ThreadSeen seen;
    BridgeHarness h(sample_table(seen));
    // A message is refused when it is not an object, lacks an id, has an id that is not a
    // non-negative integer, or passes args as an object instead of JSON text. None of these is
    // answered, and the bridge keeps working.
    for (std::string junk : {"not json", R"({"cmd":"echo","args":"{}"})", R"({"id":"7","cmd":"echo","args":"{}"})",
                             R"({"id":-8,"cmd":"echo","args":"{}"})", R"({"id":7.5,"cmd":"echo","args":"{}"})",
                             R"({"id":7,"cmd":"echo","args":{}})", "[]"})
        h.post(junk);
    auto [ok, value] = h.call("sync_null");
    EXPECT_TRUE(ok);
    EXPECT_EQ(h.backend.items().size(), 1u); // only the answer to the real call
}

TEST(Bridge, SlowAsyncCallDoesNotHoldUpTheUiThread) {
    CommandTable t;
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Polls every 5 ms until release is set, so the call stays pending for as long as the test
    // needs.
    t.add_async("wait", [release](Json) -> asio::awaitable<Result<Json>> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!*release) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return Json("late");
    });
    t.add_sync("now", [](const Json&) -> Result<Json> { return Json("now"); });
    BridgeHarness h(std::move(t));
    shell::Json m = {{"id", 100}, {"cmd", "wait"}, {"args", "{}"}};
    // Posted with a known id so that wait_answer(100) can pick out its answer later. "now" being
    // answered in the meantime shows that the pending async call does not block the UI thread.
    h.post(m.dump());
    EXPECT_EQ(h.call("now").second, "now");
    *release = true;
    EXPECT_EQ(h.backend.wait_answer(100).second, "late");
}

TEST(Bridge, EventsFromConcurrentEmittersArriveInEmissionOrder) {
    BridgeHarness h(CommandTable{});
    constexpr int threads = 4, per_thread = 2000;
    std::mutex order;
    int next_seq = 0;
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t)
        emitters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // The lock only fixes which emission came first, so the test knows the order.
                std::lock_guard lock(order);
                // next_seq is read and incremented under the same lock as emit, so seq numbers
                // follow emission order. Event k must then carry seq k across all 4 × 2000 = 8000
                // events.
                auto r = h.bridge.emit("bootstrap", fmt::format(R"({{"seq":{},"t":{},"i":{}}})", next_seq++, t, i));
                ASSERT_TRUE(r);
            }
        });
    for (auto& e : emitters) e.join();
    auto events = h.backend.wait_events(threads * per_thread);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(threads * per_thread));
    for (std::size_t k = 0; k < events.size(); ++k) {
        EXPECT_EQ(events[k].first, "bootstrap");
        ASSERT_EQ(events[k].second.at("seq"), k);
    }
}

TEST(Bridge, EventsOfOneUiTurnAreHandedOverTogetherAndLongQueuesInSlices) {
    BridgeOptions options;
    // With 100 events queued in one UI turn and max_batch set to 40, they are handed over as
    // batches of 40, 40 and 20, still in order.
    options.max_batch = 40;
    BridgeHarness h(CommandTable{}, options);
    // Hold the UI thread so every emission below happens within one of its turns.
    test::Gate held, release;
    // Holds the UI thread inside this task until release opens, so every emit below queues during
    // that one turn.
    h.backend.dispatch([&] {
        held.open();
        release.wait();
    });
    held.wait();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(h.bridge.emit("bootstrap", std::to_string(i)));
    release.open();
    auto events = h.backend.wait_events(100);
    ASSERT_EQ(events.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(events[static_cast<std::size_t>(i)].second, i);
    EXPECT_EQ(h.backend.batches(), (std::vector<std::size_t>{40, 40, 20}));
}

TEST(Bridge, EmitRefusesTextThatIsNotJsonAndEverythingAfterClose) {
    BridgeHarness h(CommandTable{});
    EXPECT_FALSE(h.bridge.emit("bootstrap", "not json"));
    // The text must be a single JSON value with nothing after it, so a trailing script is refused.
    // A string holding "</script>" or U+2028 is still accepted.
    EXPECT_FALSE(h.bridge.emit("bootstrap", R"x({"a":1}); alert(1); ({)x"));
    EXPECT_TRUE(h.bridge.emit("bootstrap", R"({"a":"</script>\u2028"})"));
    // Waits for the accepted event to arrive before closing.
    h.backend.wait_events(1);
    h.bridge.close();
    auto r = h.bridge.emit("bootstrap", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the window is closed");
}

TEST(Bridge, EventsSentBeforeAnAnswerArriveBeforeIt) {
    CommandTable t;
    BridgeHarness* hp = nullptr;
    // Emits three events before returning. hp is set only after the harness is built from this
    // table.
    t.add_async("work", [&hp](Json) -> asio::awaitable<Result<Json>> {
        for (int i = 0; i < 3; ++i) (void)hp->bridge.emit("bootstrap", std::to_string(i));
        co_return Json("done");
    });
    BridgeHarness h(std::move(t));
    hp = &h;
    EXPECT_EQ(h.call("work").second, "done");
    auto items = h.backend.items();
    // Three events and then the answer, with the answer last.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3][0], 1);
}

TEST(Bridge, WindowThemeAndItsChanges) {
    BridgeHarness h(CommandTable{});
    // Before any change the backend reports the light theme. A theme change notified on the UI
    // thread reaches the window as a "plugin:window|theme-changed" event.
    EXPECT_EQ(h.call("plugin:window|theme").second, "light");
    h.backend.theme_ = Theme::Dark;
    EXPECT_EQ(h.call("plugin:window|theme").second, "dark");
    h.backend.dispatch([&] { h.bridge.theme_changed(Theme::Dark); });
    auto events = h.backend.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "plugin:window|theme-changed");
    EXPECT_EQ(events[0].second, "dark");
}

TEST(Bridge, ShellOpenHandsOnlyAdmittedTargetsToTheOpener) {
    std::vector<std::string> opened;
    BridgeOptions options;
    options.open_url = [&](std::string_view url) -> Result<void> {
        opened.emplace_back(url);
        // The opener records every target it receives and fails for one of them, to show how its
        // error comes back to the caller.
        if (url == "https://fails.example") return fail("no browser");
        return {};
    };
    BridgeHarness h(CommandTable{}, options);
    struct Case {
        std::string args;
        bool ok;
        Json value;
    };
    // https and mailto targets reach the opener, while file and javascript targets are refused
    // before it is called. The opener's own failure comes back as the call's error, and a missing
    // path is an argument error.
    const Case cases[] = {
        {R"({"path":"https://example.com"})", true, nullptr},
        {R"({"path":"mailto:someone@example.com"})", true, nullptr},
        {R"({"path":"file:///etc/passwd"})", false, "not allowed: file:///etc/passwd"},
        {R"x({"path":"javascript:alert(1)"})x", false, "not allowed: javascript:alert(1)"},
        {R"({"path":"https://fails.example"})", false, "no browser"},
        {R"({})", false, "invalid arguments: `path` must be a string"},
    };
    for (const auto& c : cases) {
        auto [ok, value] = h.call("plugin:shell|open", c.args);
        EXPECT_EQ(ok, c.ok) << c.args;
        EXPECT_EQ(value, c.value) << c.args;
    }
    // The refused targets never reached the opener.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com", "mailto:someone@example.com",
                                                "https://fails.example"}));
}

TEST(Bridge, ProcessExitEndsTheLoopWithTheCode) {
    BridgeHarness h(CommandTable{});
    // A code given as a string is refused. A valid call posted as a raw message ends the loop, and
    // join returns its code.
    auto [ok, value] = h.call("plugin:process|exit", R"({"code":"3"})");
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "invalid arguments: `code` must be an integer");
    h.post(R"({"id":9,"cmd":"plugin:process|exit","args":"{\"code\":3}"})");
    EXPECT_EQ(h.join(), 3);
}

TEST(Bridge, InitScriptDefinesTheIpcObjectWithThePostFunction) {
    // The given post function text is embedded into the script as the value of `post`, and the
    // script defines __BRINDLE_IPC__.
    auto script = Bridge::init_script("function (m) { send(m); }");
    EXPECT_NE(script.find("var post = function (m) { send(m); };"), std::string::npos);
    EXPECT_NE(script.find("__BRINDLE_IPC__"), std::string::npos);
}

} // namespace
} // namespace brindle::shell
