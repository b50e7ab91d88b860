// The real executable without a window: an unattended install and update reporting on standard
// output, with the exit codes a deployment tool acts on.

#include "base/clock.hpp"
#include "lib/unattended.hpp"
#include "lib/startup.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "bootstrap/install_lock.hpp"
#include "bootstrap/run.hpp"
#include "paths/locations.hpp"
#include "platform/env.hpp"
#include "platform/process_query.hpp"
#include "powershell/protocol.hpp"
#include "powershell/support.hpp"
#include "support/captured_run.hpp"
#include "support/co_run.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace brindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path fixture = test::stages_fixture();

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Windows writes the console's text with CR LF.
    for (std::string l; std::getline(in, l);) out.push_back(l.ends_with('\r') ? l.substr(0, l.size() - 1) : l);
    return out;
}

bool has_line(const std::string& text, const std::string& line) {
    auto all = lines_of(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

#ifdef _WIN32
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine sets SystemRoot and windir to its own folder in every new process, whatever the parent
// passes, so the program always finds the stand-in powershell.exe of the prefix there: the fake
// takes its place (the prefix is made afresh for each test run; the file is left as it is when
// another test has put the fake there already).
void put_fake_powershell_into_wine() {
    auto system_root = platform::env_utf8("SystemRoot");
    ASSERT_TRUE(system_root);
    auto target = test::system_powershell(path_from_utf8(*system_root));
    std::error_code ec;
    if (fs::file_size(target, ec) == fs::file_size(BRINDLE_HELPER_FAKE_POWERSHELL)) return;
    auto staged = target;
    staged += fmt::format(".{}", GetCurrentProcessId());
    fs::create_directories(target.parent_path());
    fs::copy_file(BRINDLE_HELPER_FAKE_POWERSHELL, staged, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ||
                fs::file_size(target, ec) == fs::file_size(BRINDLE_HELPER_FAKE_POWERSHELL));
}
#endif

// A product home and a dev checkout of the fixture script (run by sh here, by the fake
// powershell.exe on Windows), as a deployment tool would meet them.
class Unattended : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path dev = dir / "dev";
    fs::path script =
        dev / "scripts" / std::string(install_script::script_file_name(install_script::native_script_kind));

    void SetUp() override {
        fs::create_directories(script.parent_path());
        fs::copy_file(fixture, script);
        auto interpreter = test::system_powershell(dir / "Windows");
        fs::create_directories(interpreter.parent_path());
        fs::copy_file(BRINDLE_HELPER_FAKE_POWERSHELL, interpreter);
#ifdef _WIN32
        if (under_wine()) put_fake_powershell_into_wine();
#endif
    }
    std::vector<std::pair<std::string, std::string>> env() const {
        // No display at all: nothing may need one.
        return {{"BRINDLE_HOME", path_to_utf8(home)},
                {"BRINDLE_SETUP_DEV_REPO_ROOT", path_to_utf8(dev)},
                {"SystemRoot", path_to_utf8(dir / "Windows")},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }
    test::CapturedRun run(const std::string& behaviour, std::vector<std::string> args,
                          std::function<bool(const std::string&, std::uint32_t)> on_output = {}) {
        test::write_file(script.parent_path() / "behaviour", behaviour);
        return test::run_captured(BRINDLE_SETUP_EXE, std::move(args), env(), std::move(on_output));
    }
};

TEST_F(Unattended, InstallReportsEachStepAndLeavesTheSameFilesAsTheWindow) {
    auto r = run("a ok\nb skip\ndesktop ok\n", {"--unattended", "--no-desktop"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const char* line : {"3 steps", "[1/3] T a\u2026", "[2/3] T b: skipped (nothing to do)", "[3/3] T desktop: skipped"})
        EXPECT_TRUE(has_line(r.out, line)) << line << " in:\n" << r.out;
    EXPECT_TRUE(has_line(r.out, "Brindle Agent is installed in " + path_to_utf8(paths::agent_dir(home)))) << r.out;
    EXPECT_TRUE(fs::exists(paths::completion_marker(home)));
    EXPECT_TRUE(fs::exists(paths::staged_installer(home)));
    EXPECT_NE(test::read_file(paths::installer_log(home)).find("Brindle installer starting mode=Install"),
              std::string::npos);
    // --no-desktop works as the window's unticked box: the desktop stage never runs.
    EXPECT_EQ(test::read_file(script.parent_path() / "calls").find("desktop "), std::string::npos)
        << test::read_file(script.parent_path() / "calls");
}

// Text progress is for people: the script's manifest and result frames are the protocol, which
// the step lines already put in words. The json progress and the log keep every line.
TEST_F(Unattended, TextProgressLeavesOutTheProtocolLines) {
    const std::string behaviour = "a ok\nb skip\nc fail\n";
    const auto protocol = [](const std::string& line) {
        return powershell::parse_manifest(line).has_value() ||
               std::ranges::any_of(std::array{"a", "b", "c"},
                                   [&](const char* stage) { return powershell::frame_in_line(line, stage).has_value(); });
    };
    auto text = run(behaviour, {"--unattended"});
    EXPECT_EQ(text.code, 1) << text.out << text.err;
    for (const auto& line : lines_of(text.out)) EXPECT_FALSE(protocol(line)) << line << " in:\n" << text.out;
    for (const char* line : {"3 steps", "[2/3] T b: skipped (nothing to do)", "[3/3] T c: failed: disk full"})
        EXPECT_TRUE(has_line(text.out, line)) << line << " in:\n" << text.out;
    const auto logged = test::read_file(paths::installer_log(home));
    EXPECT_NE(logged.find(R"({"stage":"a","ok":true})"), std::string::npos) << logged;

    fs::remove_all(home);
    auto json = run(behaviour, {"--progress=json", "--unattended"});
    int protocol_lines = 0;
    for (const auto& line : lines_of(json.out)) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("type", "") == "log" && protocol(e.value("line", ""))) ++protocol_lines;
    }
    EXPECT_EQ(protocol_lines, 4) << "the manifest and three frames:\n" << json.out;
}

// The json progress is the very event stream the window receives for the same script.
TEST_F(Unattended, JsonProgressIsTheWindowsEventStream) {
    const std::string behaviour = "a ok\nb skip\nc fail\n";
    auto r = run(behaviour, {"--progress=json", "--unattended"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::vector<nlohmann::json> printed;
    for (const auto& line : lines_of(r.out)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "not one JSON object per line: " << line;
        printed.push_back(j);
    }

    test::ScopedEnv env;
    for (const auto& [k, v] : this->env()) env.set(k, v);
    env.set("BRINDLE_HOME", path_to_utf8(dir / "window-home"));
    test::RecordingApp window;
    bootstrap::BootstrapRunOptions o;
    o.retry_pause = 1ms;
    (void)test::co_run(bootstrap::run_bootstrap(window, {}, nullptr, o));

    // Durations, paths and the script's own lines differ between two runs; the shape may not.
    auto shape = [](const nlohmann::json& e) {
        std::string s = e.value("type", "?");
        if (e.contains("name")) s += " " + e["name"].get<std::string>() + " " + e.value("state", "");
        if (e.contains("stage") && e["stage"].is_string()) s += " @" + e["stage"].get<std::string>();
        if (e.contains("error")) s += " : " + e["error"].get<std::string>();
        return s;
    };
    std::vector<std::string> expected, got;
    for (const auto& p : window.payloads()) expected.push_back(shape(nlohmann::json::parse(p)));
    for (const auto& e : printed)
        if (e.value("type", "") != "log") got.push_back(shape(e));
    std::erase_if(expected, [](const std::string& s) { return s.starts_with("log"); });
    EXPECT_EQ(got, expected);
    EXPECT_GE(printed.size(), 8u);
}

TEST_F(Unattended, ExitCodes) {
    // CI runs as root, which may write anywhere: a folder where the file should be fails for
    // everyone.
    const fs::path log_folder = dir / "a folder";
    fs::create_directories(log_folder);
    struct Case {
        const char* what;
        std::string behaviour;
        std::vector<std::string> args;
        int code;
        std::string out_line; // a line of standard output, or empty
        std::string err_start; // the start of standard error, or empty
        bool runs_stages = false;
    };
    const Case cases[] = {
        {"a stage fails", "a ok\nb fail\n", {"--unattended"}, 1, "[2/2] T b: failed: disk full", "", true},
        // Another tool's frame does not stand for the stage.
        {"another tool's ok frame before the stage's failed one", "build foreign-first\n", {"--unattended"}, 1,
         "[1/1] T build: failed: build failed", "", true},
        {"a branch that reads as an option",
         "a ok\n",
         {"--update", "--unattended", "--branch=--upload-pack=x"},
         2,
         "",
         "brindle-setup: invalid --branch \"--upload-pack=x\": not a valid branch name"},
        {"--branch followed by the next option",
         "a ok\n",
         {"--update", "--branch", "--unattended"},
         2,
         "",
         "brindle-setup: invalid --branch \"--unattended\": not a valid branch name"},
        {"the manifest fails",
         "manifest broken\na ok\n",
         {"--unattended"},
         1,
         "Failed: " + std::string(install_script::script_file_name(install_script::native_script_kind)) +
             " -Manifest produced no parseable JSON payload",
         ""},
        {"unknown progress format",
         "a ok\n",
         {"--unattended", "--progress=xml"},
         2,
         "",
         "brindle-setup: unknown progress format \"xml\""},
        {"a window option without a window",
         "a ok\n",
         {"--no-launch"},
         2,
         "",
         "brindle-setup: --no-launch needs --unattended"},
        {"help",
         "a ok\n",
         {"--unattended", "--help"},
         0,
         "  130  interrupted (Ctrl+C, or SIGTERM): the running step was stopped",
         ""},
        {"version", "a ok\n", {"--version"}, 0, "Brindle Agent Setup 0.0.1", ""},
        {"--log without a path", "a ok\n", {"--unattended", "--log"}, 2, "", "brindle-setup: --log needs the path of a file"},
        {"--log followed by the next option",
         "a ok\n",
         {"--log", "--unattended"},
         2,
         "",
         "brindle-setup: --log needs the path of a file, not \"--unattended\""},
        {"--log names a folder", "a ok\n", {"--unattended", "--log", path_to_utf8(log_folder)}, 1, "",
         "brindle-setup: cannot write the log file " + path_to_utf8(log_folder) + ": "},
        // Nobody answers a question in a run without a window: it ends before the first stage
        // rather than wait for ever.
        {"a stage needs the user's input", "a ok\nb ask\n", {"--unattended"}, 1,
         "Failed: " + bootstrap::needs_user_input_text({"b", "T b", "c", true}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::remove(script.parent_path() / "calls");
        auto r = run(c.behaviour, c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (!c.out_line.empty()) {
            EXPECT_TRUE(has_line(r.out, c.out_line)) << r.out;
        }
        if (!c.err_start.empty()) {
            EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
        }
        if (c.code != 1) {
            EXPECT_FALSE(fs::exists(paths::installer_log(home))) << "nothing logged for an answer";
        }
        EXPECT_EQ(fs::exists(script.parent_path() / "calls"), c.runs_stages);
    }
}

// --log keeps a second copy of the very log the home keeps; the home's log stays.
TEST_F(Unattended, LogCopyHoldsTheSameRecordsAsTheHomeLog) {
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const fs::path&)> args;
    };
    const Case cases[] = {
        {"--log <path>, in folders yet to be made",
         [](const fs::path& p) { return std::vector<std::string>{"--unattended", "--log", path_to_utf8(p)}; }},
        {"--log=<path>", [](const fs::path& p) { return std::vector<std::string>{"--log=" + path_to_utf8(p), "--unattended"}; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        const fs::path copy = dir / fmt::format("deploy {}", n++) / "logs" / "setup.log";
        auto r = run("a ok\n", c.args(copy));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        const std::string home_log = test::read_file(paths::installer_log(home));
        EXPECT_NE(home_log.find("Brindle installer starting"), std::string::npos) << home_log;
        EXPECT_NE(home_log.find("unattended run ended exit_code=0"), std::string::npos) << home_log;
        EXPECT_EQ(test::read_file(copy), home_log);
    }
}

TEST_F(Unattended, AStageThatNeedsInputRunsWhenItIsNotRunAtAll) {
    // The desktop stage is skipped without the desktop app: its question is never asked.
    auto r = run("a ok\ndesktop ask\n", {"--unattended", "--no-desktop"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "[2/2] T desktop: skipped")) << r.out;
}

// The window can ask: the same script runs there.
TEST_F(Unattended, TheWindowRunsAStageThatNeedsInput) {
    test::write_file(script.parent_path() / "behaviour", "a ask\n");
    test::ScopedEnv env;
    for (const auto& [k, v] : this->env()) env.set(k, v);
    test::RecordingApp window;
    auto outcome = test::co_run(bootstrap::run_bootstrap(window, {}, nullptr, {}));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().chain();
    EXPECT_NE(test::read_file(script.parent_path() / "calls").find("a -Stage a"), std::string::npos);
}

// The winget manifest template, read as the small YAML it is written in: "Key: value" lines,
// nested by two spaces, and the list of expected return codes.
struct WingetManifest {
    std::map<std::string, std::string> values; // "InstallerSwitches.Silent" -> its value
    std::vector<std::pair<long, std::string>> return_codes;
};

std::string unquoted(std::string v) {
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
    return v;
}

WingetManifest read_winget_manifest(const fs::path& file) {
    WingetManifest m;
    std::string section;
    for (const auto& raw : lines_of(test::read_file(file))) {
        const auto first = raw.find_first_not_of(' ');
        if (first == std::string::npos || raw[first] == '#') continue;
        std::string line = raw.substr(first);
        const bool item = line.starts_with("- ");
        if (item) line = line.substr(2);
        const auto colon = line.find(": ");
        const std::string key = line.substr(0, colon == std::string::npos ? line.find(':') : colon);
        const std::string value = colon == std::string::npos ? "" : unquoted(line.substr(colon + 2));
        if (first == 0) {
            section = key;
            if (!value.empty()) m.values[key] = value;
            continue;
        }
        if (section == "ExpectedReturnCodes") {
            if (key == "InstallerReturnCode") m.return_codes.emplace_back(std::stol(value), "");
            if (key == "ReturnResponse" && !m.return_codes.empty()) m.return_codes.back().second = value;
            continue;
        }
        if (!value.empty()) m.values[section + "." + key] = value;
    }
    return m;
}

// Splits a switch text as the C runtime splits a command line: at spaces, "..." kept whole.
std::vector<std::string> split_switches(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char ch : text) {
        if (ch == '"') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += ch;
            any = true;
        }
    }
    if (any) out.push_back(word);
    return out;
}

// The options and exit codes the program's own --help lists.
struct HelpText {
    std::set<std::string> options;
    std::set<long> exit_codes;
};

HelpText read_help(const std::string& help) {
    HelpText h;
    enum { Other, Options, Codes } part = Other;
    static const std::regex option(R"(--[a-z-]+(=[a-z]+)?)"), code(R"(^  (\d+)\s)");
    for (const auto& line : lines_of(help)) {
        if (line == "Options:") part = Options;
        else if (line == "Exit codes:") part = Codes;
        else if (!line.empty() && line[0] != ' ') part = Other;
        std::smatch m;
        if (part == Options && line.starts_with("  --")) {
            // "  --repair, --reinstall  text": every option named before the description.
            const auto names = line.substr(0, line.find("  ", 2));
            for (std::sregex_iterator it(names.begin(), names.end(), option), end; it != end; ++it)
                h.options.insert(it->str());
        }
        if (part == Codes && std::regex_search(line, m, code)) h.exit_codes.insert(std::stol(m[1]));
    }
    return h;
}

std::set<long> readme_exit_codes() {
    std::set<long> codes;
    static const std::regex row(R"(^\| (\d+) \|)");
    bool in_table = false;
    for (const auto& line : lines_of(test::read_file(fs::path(BRINDLE_SOURCE_DIR) / "README.md"))) {
        if (line.starts_with("| Exit code |")) in_table = true;
        else if (!line.starts_with("|")) in_table = false;
        std::smatch m;
        if (in_table && std::regex_search(line, m, row)) codes.insert(std::stol(m[1]));
    }
    return codes;
}

// The manifest, the program's --help and the README's exit-code table describe one program:
// none of them may drift from the others.
TEST_F(Unattended, WingetManifestMatchesTheProgram) {
    const auto manifest =
        read_winget_manifest(fs::path(BRINDLE_SOURCE_DIR) / "packaging" / "winget" / "Brindle.AgentSetup.installer.yaml");
    auto help_run = run("a ok\n", {"--help"});
    ASSERT_EQ(help_run.code, 0);
    const auto help = read_help(help_run.out);
    ASSERT_TRUE(help.options.contains("--unattended")) << help_run.out;
    ASSERT_TRUE(help.exit_codes.contains(130)) << help_run.out;

    EXPECT_EQ(manifest.values.at("InstallerType"), "exe");
    EXPECT_EQ(manifest.values.at("Scope"), "user");
    EXPECT_EQ(manifest.values.at("ManifestType"), "installer");
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(manifest.values.at("ManifestVersion").c_str(), "%d.%d", &major, &minor), 2);
    EXPECT_GE(major * 1000 + minor, 1006) << "the switch and return-code names are those of schema 1.6";

    // Every switch winget passes is an option the program lists.
    for (const char* mode : {"InstallerSwitches.Silent", "InstallerSwitches.SilentWithProgress"}) {
        SCOPED_TRACE(mode);
        const auto words = split_switches(manifest.values.at(mode));
        EXPECT_TRUE(std::ranges::find(words, "--unattended") != words.end()) << "a silent install needs no window";
        for (const auto& w : words) EXPECT_TRUE(help.options.contains(w)) << w;
    }
    const auto log_words = split_switches(manifest.values.at("InstallerSwitches.Log"));
    ASSERT_EQ(log_words.size(), 2u);
    EXPECT_TRUE(help.options.contains(log_words[0])) << log_words[0];
    EXPECT_EQ(log_words[1], "<LOGPATH>");

    // Every exit code but success and plain failure has its reason, from winget's list (the
    // ReturnResponse enum of manifest.installer.1.6.0.schema.json), and no other code is claimed.
    static const std::set<std::string> winget_reasons = {
        "packageInUse",       "packageInUseByApplication", "installInProgress", "fileInUse",
        "missingDependency",  "diskFull",                  "insufficientMemory", "invalidParameter",
        "noNetwork",          "contactSupport",            "rebootRequiredToFinish", "rebootRequiredForInstall",
        "rebootInitiated",    "cancelledByUser",           "alreadyInstalled",  "downgrade",
        "blockedByPolicy",    "systemNotSupported",        "custom"};
    std::set<long> mapped;
    for (const auto& [c, reason] : manifest.return_codes) {
        EXPECT_TRUE(winget_reasons.contains(reason)) << c << " " << reason;
        EXPECT_TRUE(mapped.insert(c).second) << c << " twice";
    }
    std::set<long> expected = help.exit_codes;
    expected.erase(0);
    expected.erase(1);
    EXPECT_EQ(mapped, expected);
    EXPECT_EQ(readme_exit_codes(), help.exit_codes);
    const std::map<long, std::string> meaning = {{3, "installInProgress"}, {130, "cancelledByUser"}};
    for (const auto& [c, reason] : manifest.return_codes)
        if (meaning.contains(c)) {
            EXPECT_EQ(reason, meaning.at(c)) << c;
        }
}

// What winget runs for a silent install with a log path (one with a space in it): the install
// runs without a window and the log lands where winget looks for it.
TEST_F(Unattended, WingetSilentInstallWithItsLogSwitch) {
    const auto manifest =
        read_winget_manifest(fs::path(BRINDLE_SOURCE_DIR) / "packaging" / "winget" / "Brindle.AgentSetup.installer.yaml");
    const fs::path log = dir / "winget logs" / "brindle setup.log";
    std::string line = manifest.values.at("InstallerSwitches.Silent") + " " + manifest.values.at("InstallerSwitches.Log");
    line.replace(line.find("<LOGPATH>"), 9, path_to_utf8(log));
    auto r = run("a ok\n", split_switches(line));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(paths::completion_marker(home)));
    EXPECT_NE(test::read_file(log).find("Brindle installer starting"), std::string::npos);
}

#ifndef _WIN32
// Ctrl+C is a POSIX signal here; Windows delivers console control events, which a test under
// Wine cannot send.
TEST_F(Unattended, InterruptStopsTheStageAndEverythingItStarted) {
    std::vector<std::uint32_t> held;
    auto r = run("a hold\n", {"--unattended"}, [&](const std::string& out, std::uint32_t pid) {
        auto at = out.find("    holding ");
        if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
        std::istringstream in(out.substr(at + 12));
        for (std::uint32_t p; in >> p;) held.push_back(p);
        ::kill(static_cast<pid_t>(pid), SIGINT);
        return true;
    });
    EXPECT_EQ(r.code, 130) << r.out << r.err;
    ASSERT_EQ(held.size(), 2u) << r.out;
    for (auto pid : held) EXPECT_FALSE(platform::process_is_running(pid)) << pid;
    EXPECT_TRUE(has_line(r.out, "[1/1] T a: failed: cancelled by user")) << r.out;
    EXPECT_FALSE(fs::exists(paths::completion_marker(home)));
}
#endif

#ifndef _WIN32
// Two installs in one home would share the script cache's files: the second is refused (exit
// 3) while the first runs, and the first lets go of the lock when it is cancelled.
TEST_F(Unattended, SecondInstallRefusedWhileTheFirstRuns) {
    test::CapturedRun second;
    auto first = run("a hold\n", {"--unattended"}, [&](const std::string& out, std::uint32_t pid) {
        if (out.find("    holding ") == std::string::npos) return false;
        second = test::run_captured(BRINDLE_SETUP_EXE, {"--unattended"}, env());
        ::kill(static_cast<pid_t>(pid), SIGINT);
        return true;
    });
    EXPECT_EQ(first.code, 130) << first.out << first.err;
    EXPECT_EQ(second.code, 3) << second.out << second.err;
    EXPECT_TRUE(has_line(second.out, "Failed: " + std::string(bootstrap::install_running_message))) << second.out;
    EXPECT_EQ(lines_of(test::read_file(script.parent_path() / "calls")).size(), 1u)
        << "the second install ran a stage:\n" << test::read_file(script.parent_path() / "calls");

    // Cancelled, then failed: each lets go of the lock for the next install.
    auto failed = run("a fail\n", {"--unattended"});
    EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
    auto last = run("a ok\n", {"--unattended"});
    EXPECT_EQ(last.code, 0) << last.out << last.err;
}
#endif

// Without the claim the update does not run: a claim marker that cannot be written refuses it.
TEST_F(Unattended, UpdateRefusedWhenTheClaimCannotBeWritten) {
    auto cli = paths::product_cli(paths::agent_dir(home));
    fs::create_directories(cli.parent_path());
    fs::copy_file(BRINDLE_HELPER_PRODUCT_CLI, cli);
    fs::create_directories(paths::update_claim_marker(home) / "in-the-way");

    auto r = run("", {"--update", "--unattended", "--no-launch"});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("Failed: The update did not run: could not take the update claim ")) << r.out;
    EXPECT_FALSE(fs::exists(home / "calls")) << "the CLI ran";
}

TEST_F(Unattended, UpdateRefusedWhileAnotherUpdaterHoldsAFreshClaim) {
    platform::SpawnOptions o;
    o.program = BRINDLE_HELPER_CHILD;
    o.args = {"sleep=60000"};
    boost::asio::io_context io;
    auto other = platform::ChildProcess::spawn(io.get_executor(), o);
    ASSERT_TRUE(other);
    fs::create_directories(home);
    const std::string marker = fmt::format("{}\n{}", other->pid(), unix_seconds_now());
    test::write_file(paths::update_claim_marker(home), marker);

    auto r = run("", {"--update", "--unattended"});
    (void)other->kill();
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    auto prefix = fmt::format("Failed: Another Brindle update is already running (PID {}, started ", other->pid());
    ASSERT_EQ(lines_of(r.out).size(), 1u) << "the failure once, nothing run:\n" << r.out;
    EXPECT_TRUE(r.out.starts_with(prefix)) << r.out;
    EXPECT_EQ(test::read_file(paths::update_claim_marker(home)), marker);
}

TEST_F(Unattended, UpdateRunsTheProductCliAndRelaunchesUnlessAskedNotTo) {
    auto cli = paths::product_cli(paths::agent_dir(home));
    fs::create_directories(cli.parent_path());
    fs::copy_file(BRINDLE_HELPER_PRODUCT_CLI, cli);

    auto r = run("", {"--update", "--unattended", "--no-launch", "--branch", "next"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "    [update] updating against branch next")) << r.out;
    EXPECT_TRUE(has_line(r.out, "[3/3] Rebuilding the desktop app\u2026")) << r.out;
    EXPECT_EQ(r.out.find("could not auto-launch"), std::string::npos) << "no relaunch tried:\n" << r.out;
    EXPECT_FALSE(fs::exists(paths::update_claim_marker(home)));

    // Relaunched by default: the missing desktop build is reported and the update still counts.
    r = run("", {"--update", "--unattended"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("    [update] could not auto-launch desktop: "), std::string::npos) << r.out;
}

// A relative BRINDLE_HOME names one folder for the whole install: the setup's own files and the
// script, which runs in another folder, get the same absolute home.
TEST_F(Unattended, RelativeHomeIsOneAbsoluteHomeForTheScriptToo) {
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const fs::path absolute_home = work / "rel-home";
    test::write_file(script.parent_path() / "behaviour", "a ok\n");
    auto vars = env();
    vars.front() = {"BRINDLE_HOME", "rel-home"};
    auto r = test::run_captured(BRINDLE_SETUP_EXE, {"--unattended", "--no-desktop"}, vars, {},
                                std::chrono::seconds(60), work);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "Brindle Agent is installed in " + path_to_utf8(paths::agent_dir(absolute_home))))
        << r.out;
    EXPECT_TRUE(fs::exists(paths::completion_marker(absolute_home)));
    const std::string calls = test::read_file(script.parent_path() / "calls");
    // The script's own record of the home it got ends its line ("\r\n" on Windows).
    const std::string got = "home=" + path_to_utf8(absolute_home);
    const auto at = calls.find(got);
    ASSERT_NE(at, std::string::npos) << calls;
    EXPECT_TRUE(calls.substr(at + got.size()).starts_with("\n") || calls.substr(at + got.size()).starts_with("\r\n"))
        << calls;
}

#ifndef _WIN32
// Links planted in the home at every name a temporary file had (and at the claim's guessable
// "<marker>.<pid>.tmp" for the next process ids) point at files of someone else: an install and
// an update leave them as they were, and still succeed.
TEST_F(Unattended, LinksPlantedAtTemporaryNamesAreNotWrittenThrough) {
    const std::string precious = "someone else's file\n";
    struct Plant {
        const char* what;
        fs::path link;
    };
    const Plant plants[] = {
        {"self-copy", home / "brindle-setup.part"},
        {"completion marker", home / "brindle-agent" / ".brindle-bootstrap-complete.tmp"},
        {"script cache", home / "bootstrap-cache" / "install-main.sh.tmp"},
    };
    int n = 0;
    auto plant = [&](const fs::path& link) {
        auto victim = dir / "victims" / std::to_string(n++);
        test::write_file(victim, precious);
        fs::permissions(victim, fs::perms(0644));
        fs::create_directories(link.parent_path());
        fs::create_symlink(victim, link);
        return victim;
    };
    std::vector<std::pair<std::string, fs::path>> victims;
    for (const auto& p : plants) victims.emplace_back(p.what, plant(p.link));
    auto r = run("a ok\n", {"--unattended", "--no-desktop"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(paths::completion_marker(home))));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(paths::staged_installer(home))));
    EXPECT_EQ(fs::file_size(paths::staged_installer(home)), fs::file_size(BRINDLE_SETUP_EXE));

    // Process ids are handed out in turn: the updater started next gets one of those after a
    // process started just now.
    platform::SpawnOptions o;
    o.program = BRINDLE_HELPER_CHILD;
    boost::asio::io_context io;
    auto probe = platform::ChildProcess::spawn(io.get_executor(), o);
    ASSERT_TRUE(probe);
    const auto next_pid = probe->pid();
    auto claim_victim = dir / "victims" / "claim";
    test::write_file(claim_victim, precious);
    fs::permissions(claim_victim, fs::perms(0644));
    for (std::uint32_t pid = next_pid; pid < next_pid + 3000; ++pid)
        fs::create_symlink(claim_victim, paths::update_claim_marker(home).string() + fmt::format(".{}.tmp", pid));
    victims.emplace_back("update claim", claim_victim);

    auto cli = paths::product_cli(paths::agent_dir(home));
    fs::create_directories(cli.parent_path());
    fs::copy_file(BRINDLE_HELPER_PRODUCT_CLI, cli);
    r = run("", {"--update", "--unattended", "--no-launch"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths::update_claim_marker(home))));

    for (const auto& [what, victim] : victims) {
        // Compared, not printed: a copy of the program may be in there.
        const std::string now = test::read_file(victim);
        EXPECT_TRUE(now == precious) << what << ": now " << now.size() << " bytes";
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644)) << what;
    }
}

void expect_home_refused(const test::CapturedRun& r, const fs::path& home, const std::string& reason) {
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string expected = "brindle-setup: cannot use the product home " + path_to_utf8(home) + ": " + reason;
    EXPECT_TRUE(r.err.starts_with(expected)) << r.err;
    EXPECT_TRUE(fs::is_empty(home)) << "nothing written, not even the log";
}

// The home is made private; one that every user may write in is refused before anything is
// written in it. Write access for the group is fine (user private groups with umask 002 are
// common).
TEST_F(Unattended, AHomeEveryUserMayWriteInIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::optional<fs::perms> mode;      // nullopt: the home does not exist yet
        std::optional<std::string> refusal; // nullopt: accepted
    };
    const Case cases[] = {
        {"missing: created private", std::nullopt, std::nullopt},
        {"group-writable", fs::perms(0775), std::nullopt},
        {"world-writable", fs::perms(0777), "every user may write in it"},
        {"world-writable with the sticky bit", fs::perms(01777), "every user may write in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(home, ec);
        if (c.mode) {
            fs::create_directories(home);
            fs::permissions(home, *c.mode);
        }
        auto r = run("a ok\n", {"--unattended", "--no-desktop"});
        if (c.refusal) {
            expect_home_refused(r, home, *c.refusal);
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(fs::exists(paths::completion_marker(home)));
        if (!c.mode) {
            EXPECT_EQ(fs::status(home).permissions(), fs::perms(0700));
        }
    }
}

// As root with another user's HOME, the install would land in that user's home owned by root:
// refused with its own exit code before anything is written, unless --allow-system.
TEST_F(Unattended, RootWithAnotherUsersHomeIsRefusedUnlessAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const fs::path someone = dir / "someone";
    fs::create_directories(someone);
    struct Case {
        const char* what;
        std::string user_home;
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {"another user's home", someone.string(), {"--unattended", "--no-desktop"}, 4},
        {"another user's home, update", someone.string(), {"--update", "--unattended"}, 4},
        {"allowed", someone.string(), {"--unattended", "--no-desktop", "--allow-system"}, 0},
        {"root's own home", root->pw_dir, {"--unattended", "--no-desktop"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        test::write_file(script.parent_path() / "behaviour", "a ok\n");
        auto vars = env();
        vars.emplace_back("HOME", c.user_home);
        auto r = test::run_captured(BRINDLE_SETUP_EXE, c.args, vars);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (c.code == 4) {
            EXPECT_EQ(r.err, "brindle-setup: " + system_account_refusal_text() + "\n");
            EXPECT_FALSE(fs::exists(home)) << "nothing written";
        } else {
            EXPECT_TRUE(fs::exists(paths::completion_marker(home)));
        }
    }
}

TEST_F(Unattended, AHomeOfAnotherUserIsRefusedBeforeAnythingIsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the home to another user needs root";
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    expect_home_refused(run("a ok\n", {"--unattended", "--no-desktop"}), home, "it belongs to another user");
}
#endif

} // namespace
} // namespace brindle::app
