// Messages from the page, as the IPC script posts them (several per input, cut at NUL bytes),
// through the real bridge, the shell's built-in commands and the install-mode commands with a
// stand-in run. Every readable call gets exactly one answer, everything handed to the page is
// JSON, and only the admitted kinds of target reach the system opener.

#include <deque>
#include <functional>
#include <map>

#include <boost/asio/io_context.hpp>

#include "bootstrap/commands.hpp"
#include "bootstrap/event.hpp"
#include "fuzz/oracle.hpp"
#include "shell/bridge.hpp"

using namespace brindle;

namespace {

class PageBackend : public shell::Backend {
public:
    std::string post_function() const override { return "function (m) {}"; }
    std::string ipc_origin() const override { return "fuzz://ipc"; }
    std::string app_origin() const override { return "fuzz://app"; }
    Result<void> create_window(const shell::WindowConfig&, const std::string&, const std::string&,
                               shell::BackendHooks) override {
        return {};
    }
    bool has_window(std::string_view) const override { return true; }
    Result<void> show_window(std::string_view) override { return {}; }
    int run() override { return 0; }
    void quit(int) override {}
    void dispatch(std::function<void()> f) override { tasks.push_back(std::move(f)); }
    void eval(const std::string& script) override {
        constexpr std::string_view prefix = "window.__BRINDLE_IPC__&&window.__BRINDLE_IPC__.__receive(";
        fuzz::require(script.starts_with(prefix) && script.ends_with(")"), "the page receives one call", script);
        auto items = fuzz::require_json(std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - 1),
                                        "what the page receives is JSON");
        for (auto& item : items) {
            if (item.at(0) == 1) ++answers[item.at(1).get<std::uint64_t>()];
        }
    }
    shell::Theme theme() const override { return shell::Theme::Light; }

    std::deque<std::function<void()>> tasks;
    std::map<std::uint64_t, int> answers;
};

// The commands need the application before the bridge that carries it exists.
struct LateHandle : AppHandle {
    AppHandle* to = nullptr;
    Result<void> emit(std::string_view channel, std::string payload) override { return to->emit(channel, std::move(payload)); }
    void request_exit(int code) override { to->request_exit(code); }
};

// The page's own reading of a message: a call to answer, or nothing.
std::optional<std::uint64_t> call_id(std::string_view message) {
    auto m = nlohmann::json::parse(message, nullptr, false);
    if (!m.is_object()) return std::nullopt;
    auto id = m.find("id"), cmd = m.find("cmd"), args = m.find("args");
    if (id == m.end() || cmd == m.end() || args == m.end()) return std::nullopt;
    if (!id->is_number_unsigned() || !cmd->is_string() || !args->is_string()) return std::nullopt;
    return id->get<std::uint64_t>();
}

bool admitted_target(std::string_view t) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!t.starts_with(scheme)) continue;
        auto rest = t.substr(scheme.size());
        auto word = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
        return rest.size() >= 2 && word(rest[0]) && rest.find_first_of("\r\n") == std::string_view::npos;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::asio::io_context io;
    PageBackend page;
    auto state = std::make_shared<bootstrap::BootstrapState>(io.get_executor());

    shell::BridgeOptions options;
    options.open_url = [](std::string_view target) -> Result<void> {
        fuzz::require(admitted_target(target), "only admitted targets reach the opener", target);
        return {};
    };
    shell::CommandTable table;
    LateHandle app;
    // A stand-in run: one event, then done (or cancelled when a request is already waiting).
    bootstrap::BootstrapRun run = [](AppHandle& app, bootstrap::StartBootstrapArgs args,
                                     std::shared_ptr<CancelChannel>) -> boost::asio::awaitable<Result<std::string>> {
        bootstrap::emit_bootstrap_event(app, bootstrap::LogEvent{std::nullopt, args.tallow_home.value_or("home"),
                                                                 powershell::OutputStream::Stdout});
        co_return std::string("root");
    };
    bootstrap::add_bootstrap_commands(table, state, app, run);
    shell::Bridge bridge(page, io.get_executor(), std::move(table), options);
    app.to = &bridge;

    std::map<std::uint64_t, int> expected;
    for (auto message : fuzz::split_nul(fuzz::as_text(data, size))) {
        if (auto id = call_id(message)) ++expected[*id];
        bridge.handle_message(message);
        // Let the runtime and the UI loop settle before the next message, as a page would wait.
        for (;;) {
            io.restart();
            io.run();
            if (page.tasks.empty()) break;
            while (!page.tasks.empty()) {
                auto task = std::move(page.tasks.front());
                page.tasks.pop_front();
                task();
            }
        }
    }
    fuzz::require(page.answers == expected, "exactly one answer per call");
    return 0;
}
