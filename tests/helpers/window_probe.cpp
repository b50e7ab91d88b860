// Opens the real window shell with the program's configuration and policy, but serves a probe
// page that exercises the bridge and the policy and reports back. Prints the report as JSON and
// exits 0 when every check holds. Needs a display.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/app_config.hpp"
#include "shell/shell.hpp"

using namespace brindle;
namespace asio = boost::asio;

namespace {

// The module script is loaded from /probe.js and does all the probing, while the inline script
// would set window.__inline_ran; the final checks expect that flag to stay false, so the page's
// policy must block inline code while still allowing the module from the app's own origin.
constexpr const char* probe_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script type="module" crossorigin src="/probe.js"></script>
<script>window.__inline_ran = true;</script>
</head><body><p id="out">probing</p></body></html>
)";

// The network target is a local listener that counts connections.
constexpr const char* probe_js = R"JS(
const ipc = window.__BRINDLE_IPC__;
const r = { violations: [], events: [] };
document.addEventListener('securitypolicyviolation', (e) => r.violations.push(e.violatedDirective));
const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', String(e)]);
r.echo = await settle(ipc.invoke('echo', { text: 'héllo', n: [1, 2] }));
r.unknown = await settle(ipc.invoke('nope'));
r.theme = await settle(ipc.invoke('plugin:window|theme'));
const off = ipc.listen('bootstrap', (p) => r.events.push(p));
r.emitted = await settle(ipc.invoke('emit_three'));
await new Promise((res) => setTimeout(res, 200));
off();
r.fetch_external = await fetch('http://127.0.0.1:PORT/').then(() => 'loaded', () => 'blocked');
r.fetch_own = await fetch('/probe.js').then((x) => [x.status, x.headers.get('content-type')]);
r.fetch_missing = await fetch('/missing.txt').then((x) => x.status);
r.csp = await fetch('/index.html').then((x) => x.headers.get('content-security-policy'));
r.inline_ran = window.__inline_ran === true;
r.origin = location.origin + location.pathname;
await ipc.invoke('report', r);
)JS";

// The address is zeroed by a{}, so sin_port is 0 and the system picks a free loopback port;
// getsockname then reads back the port that was actually chosen.
int listen_socket(int& port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 8);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // sin_port is in network byte order, so ntohs turns it into the number that is written into
    // the script.
    port = ntohs(a.sin_port);
    return s;
}

} // namespace

int main() {
    int port = 0;
    int listener = listen_socket(port);
    std::atomic<int> connections{0};
    // Counts every connection that reaches the listener. The loop ends only when accept fails,
    // which happens once the listener is shut down after the shell returns; the join then waits
    // for this thread.
    std::thread acceptor([&] {
        for (;;) {
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            ++connections;
            ::close(c);
        }
    });

    std::string js = probe_js;
    // Puts the real port into the probe script in place of the one PORT placeholder it contains,
    // so fetch_external aims at the counting listener.
    js.replace(js.find("PORT"), 4, std::to_string(port));
    // Only these two paths are served, so the page's fetch of /missing.txt tests the 404 answer
    // for an unknown path.
    const shell::EmbeddedFile files[] = {{"/index.html", probe_html}, {"/probe.js", js}};

    // Failing here exits with 2, the same code as a shell failure. This keeps it apart from 1,
    // which means a failed check, and 3, which means the page never reported.
    auto backend = shell::make_platform_backend();
    if (!backend) {
        std::fprintf(stderr, "no backend: %s\n", backend.error().chain().c_str());
        return 2;
    }
    auto runtime = std::make_shared<shell::Runtime>();
    shell::Shell shell(std::move(*backend), app::app_config(), runtime);
    shell.serve_files(files);
    AppHandle& app = shell.app();

    shell::Json report;
    shell::CommandTable table;
    // Returns its argument unchanged, so the page gets its own object back, non-ASCII text
    // included.
    table.add_sync("echo", [](const shell::Json& a) -> Result<shell::Json> { return a; });
    // Emits "bootstrap" three times with the strings 0, 1 and 2 and ignores the results. The page
    // listens for 200 ms before unsubscribing, and the check expects the events in that order.
    table.add_async("emit_three", [&app](shell::Json) -> asio::awaitable<Result<shell::Json>> {
        for (int i = 0; i < 3; ++i) (void)app.emit("bootstrap", std::to_string(i));
        co_return shell::Json(nullptr);
    });
    // Keeps the page's report and ends the shell with code 0. This is the only path to a
    // successful run.
    table.add_sync("report", [&](const shell::Json& a) -> Result<shell::Json> {
        report = a;
        app.request_exit(0);
        return shell::Json(nullptr);
    });
    // Give up when the page never reports.
    asio::co_spawn(
        runtime->executor(),
        [&app]() -> asio::awaitable<void> {
            // If no report arrives within 60 seconds, the shell exits with 3. That code is
            // returned before any check runs.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(60));
            co_await t.async_wait(asio::use_awaitable);
            app.request_exit(3);
        },
        asio::detached);

    auto code = shell.run(std::move(table), [](shell::Windows& w) { return w.show("main"); });
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
    if (!code) {
        std::fprintf(stderr, "shell failed: %s\n", code.error().chain().c_str());
        return 2;
    }
    // The listener's count is added to the report before it is printed, so the printed JSON shows
    // whether any socket was opened.
    report["network_connections"] = connections.load();
    std::printf("%s\n", report.dump(2).c_str());
    if (*code != 0) return *code;

    // Prints the name of each failed check. Because the results are combined with &=, which does
    // not short-circuit, every check runs and is reported.
    auto expect = [&](bool ok, const char* what) {
        if (!ok) std::fprintf(stderr, "probe check failed: %s\n", what);
        return ok;
    };
    using J = shell::Json;
    bool ok = true;
    ok &= expect(report["echo"] == J::parse(R"(["ok",{"text":"héllo","n":[1,2]}])"), "echo round trip");
    ok &= expect(report["unknown"] == J::parse(R"(["err","unknown command: nope"])"), "unknown command");
    ok &= expect(report["theme"][0] == "ok", "theme");
    ok &= expect(report["events"] == J::parse("[0,1,2]"), "events in order");
    // Together with the zero connection count, this shows that the policy stopped the request
    // before any socket was opened, not that the connection failed.
    ok &= expect(report["fetch_external"] == "blocked", "external fetch blocked");
    ok &= expect(report["network_connections"] == 0, "no network connection made");
    ok &= expect(report["fetch_own"] == J::parse(R"([200,"text/javascript; charset=utf-8"])"), "own files served");
    ok &= expect(report["fetch_missing"] == 404, "unknown path is 404");
    ok &= expect(report["csp"] == shell.content_security_policy(), "policy header");
    ok &= expect(report["inline_ran"] == false, "inline script blocked");
    ok &= expect(report["origin"] == "brindle://localhost/index.html", "served from the app origin");
    bool saw_connect = false;
    // The page records the directive of each securitypolicyviolation event, and the blocked
    // external fetch must show up as a connect-src violation.
    for (const auto& v : report["violations"]) saw_connect |= v == "connect-src";
    ok &= expect(saw_connect, "connect-src violation reported");
    return ok ? 0 : 1;
}
