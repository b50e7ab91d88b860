// The demo product's two install scripts through the program's own install and update runs:
// install.sh with sh, and install.ps1 with PowerShell 7 started the way Windows starts PowerShell
// (-NoProfile -ExecutionPolicy Bypass -File <script> ...). Both must come to the same outcomes.
#include "bootstrap/run.hpp"
#include "update/update_run.hpp"

#include <map>
#include <ostream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paths/locations.hpp"
#include "platform/process_query.hpp"
#include "support/co_run.hpp"
#include "support/pwsh.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::bootstrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install_script::ScriptKind;

// The demo product shipped with the sources, located through the build-time BRINDLE_SOURCE_DIR.
const fs::path demo_product = fs::path(BRINDLE_SOURCE_DIR) / "examples" / "demo-product";

// What a run showed and left behind, the product home written as <home>.
struct Outcome {
    std::string result;
    std::vector<std::string> events; // every event but output lines, in order
    std::vector<std::string> lines;  // output lines, by stage and stream (their mutual order is not kept)
    std::vector<std::string> after;  // what the case found afterwards
    // The defaulted comparison covers all four fields, so the PowerShell run must match the sh run
    // in result, events, lines and afterwards checks.
    bool operator==(const Outcome&) const = default;
};

// gtest calls this to print an Outcome when an expectation fails, one item per line.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "\n  result: " << o.result;
    for (const auto* part : {&o.events, &o.lines, &o.after})
        for (const auto& s : *part) *os << "\n  " << s;
}

// What a DemoRun does: a full install followed by an update, an install whose prereqs stage fails
// once, or an install cancelled while a stage holds its child processes.
enum class Scenario { InstallThenUpdate, FailOnce, CancelWhileHeld };

struct Case {
    const char* name;
    Scenario scenario;
    std::string expected_result;
    std::vector<std::string> expected_after;
};

// Each instance owns a temp directory, an environment override, a recording app and, for
// PowerShell, the interpreter setup. A fresh one is built for each script kind and scenario, so no
// state carries over.
class DemoRun {
public:
    // Points the product home and repo root at the test's folders and unsets every DEMO_* switch,
    // so values from the surrounding environment cannot reach the scripts.
    DemoRun(ScriptKind kind, const std::optional<fs::path>& pwsh) : kind_(kind) {
        env_.set("BRINDLE_HOME", home_.string())
            .set("BRINDLE_SETUP_DEV_REPO_ROOT", demo_product.string())
            .set("DEMO_PACE", "0")
            .set("DEMO_FAIL_ONCE", std::nullopt)
            .set("DEMO_HOLD_ONCE", std::nullopt)
            .set("DEMO_SKIP_DESKTOP", std::nullopt)
            .set("DEMO_APP_STAY", std::nullopt)
            .set("DEMO_UPDATE_GATE", std::nullopt);
        // pwsh is dereferenced here, so a PowerShell run requires an interpreter path; the test
        // skips before getting this far when none is found.
        if (kind == ScriptKind::PowerShell) interpreter_.emplace(*pwsh, dir_);
    }

    Outcome outcome(Scenario scenario) {
        Outcome o;
        switch (scenario) {
        case Scenario::InstallThenUpdate: {
            StartBootstrapArgs args;
            args.include_desktop = true;
            // No cancel channel is passed, so this install cannot be cancelled.
            o.result = describe(test::co_run(run_bootstrap(app_, args, nullptr, options())));
            take_events(o, "install");
            update::UpdateOptions u;
            u.handoff = {2000ms, 10ms, 10ms};
            u.relaunch_exit_delay = 1ms;
            // A no-op, so the update run starts no exit watchdog during the test.
            u.start_exit_watchdog = [] {};
            auto r = test::co_run(update::run_update(app_, std::move(u)));
            o.result += r ? " | update ok" : plain(fmt::format(" | update: {:#}", r.error()));
            take_events(o, "update");
            const auto agent = paths::agent_dir(home_);
            const auto launched = paths::desktop_executables(agent)[0].parent_path() / "launched";
            // Waits up to 200 × 50 ms, about 10 s, for the launched app to write its file.
            for (int i = 0; i < 200 && !fs::exists(launched); ++i) std::this_thread::sleep_for(50ms);
            o.after = {fmt::format("cli {}", fs::exists(paths::product_cli(agent))),
                       fmt::format("desktop app launched {}", fs::exists(launched)),
                       fmt::format("marker {}", fs::exists(paths::completion_marker(home_)))};
            break;
        }
        case Scenario::FailOnce: {
            // The fault switch is set only for this case's scope and is restored when it ends.
            test::ScopedEnv fault("DEMO_FAIL_ONCE", "prereqs");
            o.result = describe(test::co_run(run_bootstrap(app_, {}, nullptr, options())));
            take_events(o, "install");
            break;
        }
        case Scenario::CancelWhileHeld: {
            test::ScopedEnv hold("DEMO_HOLD_ONCE", "prereqs");
            // A private io_context lets the test run the install step by step and send the cancel
            // mid-run.
            boost::asio::io_context io;
            auto cancel = make_cancel_channel(io.get_executor());
            std::optional<Result<std::string>> r;
            boost::asio::co_spawn(io, run_bootstrap(app_, {}, cancel, options()),
                                  [&](std::exception_ptr, Result<std::string> v) { r = std::move(v); });
            std::vector<std::uint32_t> held;
            // Runs until the hold file lists two processes or the run has already ended, for at
            // most 60 s.
            test::run_until(io, [&] { return (held = held_pids()).size() == 2 || r.has_value(); }, 60s);
            request_cancel(*cancel);
            test::run_until(io, [&] { return r.has_value(); }, 60s);
            // If the run never ended within the second 60 s wait, the result reads "still running"
            // and the comparison fails.
            o.result = r ? describe(*r) : "still running";
            take_events(o, "install");
            o.after.push_back(fmt::format("held {} processes", held.size()));
            // Each held process must be gone within a few seconds of the cancel.
            for (auto pid : held) o.after.push_back(fmt::format("held process ended {}", ends_soon(pid)));
            break;
        }
        }
        return o;
    }

private:
    BootstrapRunOptions options() const {
        BootstrapRunOptions o;
        o.kind = kind_;
        // The repository head is stubbed to "abc", so no git lookup takes place.
        o.read_head = [](const fs::path&) -> boost::asio::awaitable<std::optional<std::string>> { co_return "abc"; };
        return o;
    }
    // Replaces each occurrence of the home path with "<home>", so results from different temp
    // folders compare equal.
    std::string plain(std::string text) const {
        const std::string h = home_.string();
        for (auto at = text.find(h); at != std::string::npos; at = text.find(h, at)) text.replace(at, h.size(), "<home>");
        return text;
    }
    std::string describe(const Result<std::string>& r) const {
        return r ? "ok " + plain(*r) : "error " + plain(fmt::format("{:#}", r.error()));
    }
    // Reads the process ids listed in the stage's hold file; the list is empty while the file is
    // not there yet, and the error_code overload keeps that check from throwing.
    std::vector<std::uint32_t> held_pids() const {
        std::vector<std::uint32_t> pids;
        std::error_code ec;
        const auto file = home_ / ".demo-hold-prereqs";
        if (!fs::exists(file, ec)) return pids;
        std::istringstream in(test::read_file(file));
        for (std::uint32_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    }
    // Polls up to 100 × 50 ms, about 5 s, then reports whether the process has stopped.
    static bool ends_soon(std::uint32_t pid) {
        for (int i = 0; i < 100 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(50ms);
        return !platform::process_is_running(pid);
    }
    // The events so far, into o under the phase's name; output lines of no stage (the program's
    // own notices, which name the script) are left out.
    void take_events(Outcome& o, const std::string& phase) {
        // Log lines are grouped under "phase stage stream" in a std::map, so the groups come out
        // sorted by key and the order between streams is lost.
        std::map<std::string, std::vector<std::string>> lines;
        for (const auto& p : app_.payloads()) {
            auto e = nlohmann::json::parse(p);
            const std::string type = e["type"];
            if (type == "log") {
                if (e.contains("stage"))
                    lines[fmt::format("{} {} {}", phase, e["stage"].get<std::string>(), e["stream"].get<std::string>())]
                        .push_back(plain(e["line"].get<std::string>()));
                continue;
            }
            // Other events are kept in arrival order, with the fields they have appended and home
            // paths replaced.
            std::string s = phase + " " + type;
            if (type == "manifest")
                for (const auto& stage : e["stages"]) s += " " + stage["name"].get<std::string>();
            if (e.contains("name")) s += " " + e["name"].get<std::string>();
            if (e.contains("stage")) s += " " + e["stage"].get<std::string>();
            if (e.contains("state")) s += " " + e["state"].get<std::string>();
            if (e.contains("installRoot")) s += " " + plain(e["installRoot"].get<std::string>());
            if (e.contains("error")) s += ": " + plain(e["error"].get<std::string>());
            if (e.contains("result")) s += " " + plain(e["result"].dump());
            o.events.push_back(s);
        }
        for (const auto& [key, list] : lines) {
            std::string s = key + ":";
            for (const auto& l : list) s += " [" + l + "]";
            o.lines.push_back(s);
        }
        // Clears the recorded payloads, so the next phase sees only its own events.
        app_.clear();
    }

    // The declaration order matters: dir_ comes before home_, which is built from it. Destruction
    // runs in reverse, so app_ and env_ are torn down before the temp directory is removed.
    ScriptKind kind_;
    test::TempDir dir_;
    fs::path home_ = dir_ / "home";
    test::ScopedEnv env_;
    std::optional<test::PwshAsSystemPowershell> interpreter_;
    test::RecordingApp app_;
};

TEST(DemoProduct, InstallPs1UnderPowershell7DoesWhatInstallShDoes) {
    // sh is needed for the reference run, so the comparison runs only off Windows.
    if constexpr (platform::is_windows) GTEST_SKIP() << "the shell script twin runs only where sh does";
    auto pwsh = test::find_pwsh();
    if (!pwsh) GTEST_SKIP() << test::no_pwsh;
    const Case cases[] = {
        {"every stage, then the update run's calls", Scenario::InstallThenUpdate,
         "ok <home>/brindle-agent | update ok", {"cli true", "desktop app launched true", "marker true"}},
        {"a stage that fails once", Scenario::FailOnce, "error demo fault: prereqs failed on purpose", {}},
        {"Cancel while a stage waits on its child", Scenario::CancelWhileHeld, "error cancelled by user",
         {"held 2 processes", "held process ended true", "held process ended true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sh run is checked against the expected values, and the PowerShell run must then
        // match it in every field.
        auto sh = DemoRun(ScriptKind::Shell, pwsh).outcome(c.scenario);
        EXPECT_EQ(sh.result, c.expected_result);
        EXPECT_EQ(sh.after, c.expected_after);
        auto ps1 = DemoRun(ScriptKind::PowerShell, pwsh).outcome(c.scenario);
        EXPECT_EQ(ps1, sh);
    }
}

} // namespace
} // namespace brindle::bootstrap
