#include "lib/window_lost.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shell/runtime.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;

// A window that lost its page: the user is told; an install is cancelled through its cancel
// channel (what the Cancel button does) and the program ends with 1; an update is left to run
// and end the program itself.
TEST(WindowLost, CancelsAnInstallAndLeavesAnUpdateRunning) {
    struct Case {
        RunMode mode;
        bool cancelled;
        std::optional<int> exit_code;
    } cases[] = {
        {RunMode::Install, true, 1},
        {RunMode::Update, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wire_form(c.mode));
        test::TempDir dir;
        test::ScopedEnv fatal("BRINDLE_TEST_FATAL_ERROR_FILE", (dir / "fatal.txt").string());
        test::RecordingApp app;
        shell::Runtime runtime;
        auto state = std::make_shared<AppState>(runtime.executor(), c.mode);
        auto cancel = make_cancel_channel(runtime.executor());
        state->bootstrap.record = bootstrap::BootstrapRecord{std::nullopt, std::nullopt, true, false, cancel};

        window_lost(app, state, runtime.executor(), Error("no browser").context("the page is gone"));

        // A request comes at once; none after a while means none.
        bool requested = false;
        for (auto end = std::chrono::steady_clock::now() + (c.cancelled ? 5s : 200ms); !requested && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(10ms))
            requested = cancel->try_receive([](boost::system::error_code) {});
        EXPECT_EQ(requested, c.cancelled);
        EXPECT_EQ(app.exit_code(), c.exit_code);
        EXPECT_EQ(test::read_file(dir / "fatal.txt"),
                  "error while running Brindle Agent Setup: the page is gone: no browser\n");
        runtime.stop();
    }
}

} // namespace
} // namespace brindle::app
