/*
 * Runs run_install_script on a fixture script, sh off Windows and PowerShell through a fake
 * interpreter on Windows, and checks the ScriptRun it yields: exit code, collected stdout and
 * stderr, and dropped byte counts. It also checks the events a RecordingApp receives and the lines
 * the log captures. copy_fixture places the fixture in a temporary tree, FakePowershell puts the
 * fake interpreter where the system's PowerShell is looked up, and run drives the coroutine to
 * completion on a fresh io_context. collect_line and script_output_sink are also tested on their
 * own.
 */
#include "powershell/install_script.hpp"
#include "bootstrap/event.hpp"

#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "powershell/protocol.hpp"
#include "powershell/support.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"

namespace brindle::powershell {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// BRINDLE_SOURCE_DIR comes from the build, so fixtures are read from the source tree, not the
// build tree.
const fs::path fixtures = fs::path(BRINDLE_SOURCE_DIR) / "tests" / "powershell" / "fixtures";

#ifdef _WIN32
// The fake interpreter carries out the PowerShell fixture; sh is not there to run the other.
constexpr ScriptKind native_kind = ScriptKind::PowerShell;
const fs::path fixture = fixtures / "install.ps1";
const char* const native_name = "install.ps1";
#else
constexpr ScriptKind native_kind = ScriptKind::Shell;
const fs::path fixture = fixtures / "install.sh";
const char* const native_name = "install.sh";
#endif

// Creating the parent folders lets tests drop the fixture into nested folders such as "my
// scripts". Overwriting allows a second copy to the same place.
fs::path copy_fixture(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(fixture, to, fs::copy_options::overwrite_existing);
    return to;
}

// The fake powershell.exe where the system's PowerShell would be, under a SystemRoot of the test's.
class FakePowershell {
public:
    // env_ is constructed before the body runs, so SystemRoot already names the test's Windows
    // folder. It stays set for as long as this object lives.
    explicit FakePowershell(const test::TempDir& t) : env_("SystemRoot", (t / "Windows").string()) {
        auto interpreter = test::system_powershell(t / "Windows");
        fs::create_directories(interpreter.parent_path());
        fs::copy_file(BRINDLE_HELPER_FAKE_POWERSHELL, interpreter);
    }

private:
    test::ScopedEnv env_;
};

// What runs a script of native_kind: nothing to prepare for sh, the fake interpreter on Windows.
struct NativeInterpreter {
    // Off Windows the temporary folder is unused and fake stays empty, because sh needs no
    // preparation.
    explicit NativeInterpreter([[maybe_unused]] const test::TempDir& t) {
#ifdef _WIN32
        fake.emplace(t);
#endif
    }
    std::optional<FakePowershell> fake;
};

// Events go through script_lines_as_events to the recording app, and the empty {} leaves out a
// line search. co_run returns only once the script has finished.
Result<ScriptRun> run(test::RecordingApp& app, std::optional<std::string> stage, const fs::path& script,
                      std::vector<std::string> args, std::optional<fs::path> home,
                      ScriptKind kind = native_kind) {
    asio::io_context io;
    return test::co_run(io, run_install_script(stage, bootstrap::script_lines_as_events(app, stage), script,
                                               std::move(args), nullptr, std::move(home), {}, kind));
}

// With BRINDLE_HOME unset and the manifest stage label, stdout must parse as a protocol-1 manifest
// with two stages. Its single progress line must show up both as an app event and as an INFO log
// line tagged with the stage.
TEST(RunInstallScript, ManifestRunStreamsEveryLineAndFindsTheManifest) {
    test::TempDir t;
    test::ScopedEnv env("BRINDLE_HOME", std::nullopt);
    test::LogCapture log;
    test::RecordingApp app;
    NativeInterpreter interpreter(t);
    auto script = copy_fixture(t / "bootstrap-cache" / native_name);
    auto r = run(app, std::string(manifest_stage_label), script, manifest_args(std::nullopt, "main", true), std::nullopt);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_FALSE(r->cancelled);
    EXPECT_EQ(r->stderr_text, "");
    auto manifest = parse_manifest(r->stdout_text);
    ASSERT_TRUE(manifest) << r->stdout_text;
    EXPECT_EQ(manifest->protocol_version, 1u);
    ASSERT_EQ(manifest->stages.size(), 2u);
    EXPECT_EQ(manifest->stages[1], (StageInfo{"desktop", "Building the desktop app", "app", false}));

    auto events = app.events();
    // Of the three events only the first, the streamed log line, is checked in detail.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "bootstrap");
    EXPECT_EQ(events[0].second,
              R"({"type":"log","stage":"__manifest__","line":"Reading the plan...","stream":"stdout"})");
    EXPECT_TRUE(log.contains(" INFO bootstrap.log: Reading the plan... stage=\"__manifest__\"\n")) << log.text();
}

// The fixture prints its working folder and result frame on stdout and the home on stderr. The
// checks show that the home reaches the script and that find_result_frame can pull the frame out
// of the mixed output.
TEST(RunInstallScript, StageRunGetsTheHomeAsFolderAndVariable) {
    test::TempDir t;
    test::LogCapture log;
    test::RecordingApp app;
    NativeInterpreter interpreter(t);
    auto script = copy_fixture(t / "cache" / native_name);
    fs::create_directories(t / "home");
    const std::string home = (t / "home").string();
    auto r = run(app, "prereqs", script, stage_args("prereqs", std::nullopt, std::nullopt, true), t / "home");
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->stdout_text, "running prereqs in " + home + "\n" +
                                  R"({"stage":"prereqs","ok":true,"data":{"desktop":true}})" + "\n");
    EXPECT_EQ(r->stderr_text, "home is " + home + "\n");
    auto frame = find_result_frame(r->stdout_text, "prereqs");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->ok);
    EXPECT_EQ(frame->data, (nlohmann::json{{"desktop", true}}));

    auto payloads = app.payloads();
    ASSERT_EQ(payloads.size(), 3u);
    // The stderr line is searched for rather than indexed, so the order of the three payloads does
    // not matter. Its JSON line is built by dump() so that path characters are escaped the same
    // way.
    EXPECT_NE(std::find(payloads.begin(), payloads.end(),
                        R"({"type":"log","stage":"prereqs","line":)" + nlohmann::json("home is " + home).dump() +
                            R"(,"stream":"stderr"})"),
              payloads.end());
    // Lines from stderr are logged at WARN with a "stderr: " prefix.
    EXPECT_TRUE(log.contains(" WARN bootstrap.log: stderr: home is " + home + " stage=\"prereqs\"\n")) << log.text();
}

TEST(RunInstallScript, PowershellKindRunsTheInterpreterWithItsSwitches) {
    test::TempDir t;
    FakePowershell interpreter(t);
    test::RecordingApp app;
    // A path with a space stays one argument; a home that does not exist yet is still exported,
    // while the script's folder serves as working folder.
    auto script = copy_fixture(t / "my scripts" / "install.ps1");
    // This home is never created, yet the script still prints it on stderr.
    auto missing_home = t / "not yet";
    auto r = run(app, "fail", script, stage_args("fail", std::nullopt, std::nullopt, false), missing_home,
                 ScriptKind::PowerShell);
    ASSERT_TRUE(r) << r.error().chain();
    // The fixture's fail stage exits with 2; stderr is printed if this check fails.
    EXPECT_EQ(r->exit_code, 2) << r->stderr_text;
    EXPECT_EQ(r->stdout_text, "running fail in " + (t / "my scripts").string() + "\n" +
                                  R"({"stage":"fail","ok":false,"reason":"it broke"})" + "\n");
    EXPECT_EQ(r->stderr_text, "home is " + missing_home.string() + "\n");
    auto frame = find_result_frame(r->stdout_text, "fail");
    ASSERT_TRUE(frame);
    // With a failed frame, the error text is the frame's reason.
    EXPECT_EQ(frame_error_text(*frame, r->exit_code), "it broke");
}

// The interpreter must fail to start. On Windows an empty file sits at the system PowerShell path.
// Elsewhere SystemRoot and windir are unset and PATH points at a folder that holds nothing, so the
// lookup falls back to the bare name "powershell.exe".
TEST(RunInstallScript, ReportsAnInterpreterThatCannotStart) {
    test::TempDir t;
#ifdef _WIN32
    // Without any PowerShell the system would still find its own; an empty file cannot start.
    auto interpreter = test::system_powershell(t / "Windows");
    test::write_file(interpreter, "");
    test::ScopedEnv env("SystemRoot", (t / "Windows").string());
    const std::string interpreter_text = interpreter.string();
#else
    test::ScopedEnv env("SystemRoot", std::nullopt);
    env.set("windir", std::nullopt).set("PATH", (t / "empty").string());
    const std::string interpreter_text = "powershell.exe";
#endif
    test::LogCapture log;
    test::RecordingApp app;
    auto script = copy_fixture(t / "install.ps1");
    auto r = run(app, std::nullopt, script, {"-Manifest"}, std::nullopt, ScriptKind::PowerShell);
    ASSERT_FALSE(r);
    const std::string prefix =
        "install script invocation failed: spawning " + script.string() + " via " + interpreter_text + ": ";
#ifdef _WIN32
    // The system's own wording varies on Windows, so only the prefix and some text after it are
    // required.
    EXPECT_TRUE(r.error().message().starts_with(prefix)) << r.error().message();
    EXPECT_GT(r.error().message().size(), prefix.size());
#else
    EXPECT_EQ(r.error().message(), prefix + "No such file or directory");
#endif
    // The alternate format must add nothing to the message, and no event may reach the app when
    // spawning fails.
    EXPECT_EQ(fmt::format("{:#}", r.error()), r.error().message());
    EXPECT_TRUE(log.contains(" ERROR brindle_bootstrap_lib::bootstrap: install script invocation failed e=spawning "))
        << log.text();
    EXPECT_TRUE(app.events().empty());
}

// A script may print without end: a run keeps at most the limit of each stream and counts the
// rest, while the search still sees every line, so a frame after all of it counts.
TEST(RunInstallScript, KeepsALimitedPartOfEachStreamAndStillFindsALateFrame) {
    test::TempDir t;
    // Without the script's lines, which would fill the log's queue.
    test::LogCapture log("trace,bootstrap.log=off");
    NativeInterpreter interpreter(t);
    auto script = t / "cache" / native_name;
    fs::create_directories(script.parent_path());
    fs::copy_file(test::stages_fixture(), script);
    // The behaviour file written beside the stages fixture asks for the flood of output.
    test::write_file(t / "cache" / "behaviour", "a flood\n");
    std::optional<StageResultPayload> frame;
    int searched = 0;
    // The search counts every line and stops once frame_in_line finds stage "a"'s frame. More than
    // 70000 searched lines shows that the search saw far more than was kept.
    auto search = [&](std::string_view line) {
        ++searched;
        frame = frame_in_line(line, "a");
        return frame.has_value();
    };
    asio::io_context io;
    auto r = test::co_run(io, run_install_script("a", {}, script, stage_args("a", std::nullopt, std::nullopt, false),
                                                 nullptr, std::nullopt, search, native_kind));
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->exit_code, 0);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->ok);
    EXPECT_GT(searched, 70000);
    const std::string out_line = "some progress output, repeated to fill the pipe well past what a run keeps of it\n";
    const std::string err_line = "some warning output, repeated to fill the pipe well past what a run keeps of it\n";
    // For each stream the kept text fills the limit up to the last whole line that fit: it stays
    // within the limit, falls short of it by less than one line, and starts and ends on line
    // boundaries. Kept plus dropped covers at least 6,000,000 bytes.
    for (const auto& [text, dropped, line] : {std::tuple{&r->stdout_text, r->stdout_dropped, &out_line},
                                              std::tuple{&r->stderr_text, r->stderr_dropped, &err_line}}) {
        EXPECT_LE(text->size(), collected_output_limit);
        EXPECT_GT(text->size(), collected_output_limit - line->size());
        EXPECT_TRUE(text->starts_with(*line + *line));
        EXPECT_TRUE(text->ends_with(*line)) << "whole lines only";
        EXPECT_GE(text->size() + dropped, 6'000'000u);
    }
    const std::string notice = "install script output past the kept limit was counted, not kept stage=\"a\"";
    // One notice per stream logs the exact dropped count.
    EXPECT_TRUE(log.contains(notice + " stream=stdout bytes=" + std::to_string(r->stdout_dropped) + "\n"));
    EXPECT_TRUE(log.contains(notice + " stream=stderr bytes=" + std::to_string(r->stderr_dropped) + "\n"));
}

// A line is kept with its '\n' only while the total stays within the limit; otherwise its size
// plus one is counted. Once a line is dropped, later lines are only counted: "" (1 byte) would fit
// in 9+1 but still adds 1, so dropped is 2+1 = 3.
TEST(CollectLine, KeepsWholeLinesUpToTheLimitThenOnlyCounts) {
    std::string text;
    std::uint64_t dropped = 0;
    collect_line(text, dropped, "abc", 10);
    collect_line(text, dropped, "defg", 10);
    EXPECT_EQ(text, "abc\ndefg\n");
    EXPECT_EQ(dropped, 0u);
    collect_line(text, dropped, "h", 10); // 11 bytes would not fit
    collect_line(text, dropped, "", 10);  // nor anything after it
    EXPECT_EQ(text, "abc\ndefg\n");
    EXPECT_EQ(dropped, 3u);
    std::string exact;
    std::uint64_t none = 0;
    // "123456789\n" is exactly 10 bytes and fits, and the 20-byte line then adds 21 to the count.
    collect_line(exact, none, "123456789", 10);
    EXPECT_EQ(exact, "123456789\n");
    collect_line(exact, none, std::string(20, 'x'), 10);
    EXPECT_EQ(none, 21u);
}

// Control bytes reach the page as they are (it shows them as text), all but the terminal
// sequences, which would show as stray characters; the log keeps everything, escaped. The
// collected text, which failure texts quote, is the line as it came.
TEST(ScriptOutputSink, EscapesControlBytesInTheLogOnly) {
    // script_output_sink returns a callable taking one line.
    test::LogCapture log;
    test::RecordingApp app;
    std::string collected;
    const std::optional<std::string> stage = "s";
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL, which a plain literal would end the string at.
    const std::string line = "\x1b[2Jbell\a\rnul\0end"s;
    script_output_sink(OutputStream::Stderr, stage, bootstrap::script_lines_as_events(app, stage), &collected)(line);
    ASSERT_EQ(app.payloads().size(), 1u);
    // Only the ESC [2J sequence is stripped from the event, while BEL, CR and NUL pass through.
    // The log escapes each control byte as \xNN, and the collected text is the raw line plus '\n'.
    EXPECT_EQ(nlohmann::json::parse(app.payloads()[0])["line"], "bell\a\rnul\0end"s);
    EXPECT_EQ(collected, line + "\n");
    EXPECT_TRUE(log.contains(" WARN bootstrap.log: stderr: \\x1b[2Jbell\\x07\\x0dnul\\x00end stage=\"s\"\n"))
        << log.text();
}

} // namespace
} // namespace brindle::powershell
