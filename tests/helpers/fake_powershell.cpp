// Stands in for powershell.exe: checks the fixed switches in front of the script, then runs the
// script. On POSIX the script is handed to sh with the remaining arguments. Windows has no sh, so
// there the fake carries out what the fixture scripts do itself, after checking that the script
// file is there: tests/powershell/fixtures/stages.ps1 when the script opens with that fixture's
// first line, tests/powershell/fixtures/install.ps1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/args.hpp"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "platform/env.hpp"
#else
#include <unistd.h>
#endif

namespace {

// main compares each of these exactly against arguments 1 to 4, in this order, so any other
// casing, order or extra switch in front of the script ends with 97.
const char* const switches[] = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"};

#ifdef _WIN32
namespace fs = std::filesystem;

// Compared with the script's first bytes after an optional UTF-8 byte-order mark; a script that
// opens any other way is handled as the install fixture.
constexpr std::string_view stages_fixture_opening = "# Test fixture \"stages\":";

// The parameters the fixtures declare, bound as PowerShell binds them (named, in any order).
struct Params {
    // Each flag stays false unless its switch appears anywhere in the arguments.
    bool manifest = false, non_interactive = false, json = false, include_desktop = false;
    // Each string stays empty when its switch is missing or comes last with no value after it; a
    // repeated switch keeps the later value.
    std::optional<std::string> stage, commit, branch;
};

// Walks the arguments once, and a value switch consumes the next argument by advancing i, so
// "-Stage -Json" binds stage to "-Json" and leaves json false; unknown arguments are ignored.
Params bind_params(const std::vector<std::string>& args) {
    Params p;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "-Manifest") p.manifest = true;
        else if (a == "-NonInteractive") p.non_interactive = true;
        else if (a == "-Json") p.json = true;
        else if (a == "-IncludeDesktop") p.include_desktop = true;
        else if (a == "-Stage" && has_value) p.stage = args[++i];
        else if (a == "-Commit" && has_value) p.commit = args[++i];
        else if (a == "-Branch" && has_value) p.branch = args[++i];
    }
    return p;
}

// Flushes after every write so that stdout and stderr reach their pipes in the order written, even
// when the process is ended right after by TerminateProcess.
void say(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// tests/powershell/fixtures/stages.ps1
int run_stages_fixture(const fs::path& script, const std::vector<std::string>& args) {
    // The behaviour file beside the script holds one "name action" pair per line; its order fixes
    // the manifest's stage order, and for a repeated name action_of returns the first entry.
    const fs::path dir = script.parent_path();
    std::vector<std::pair<std::string, std::string>> behaviour;
    {
        std::ifstream in(dir / "behaviour", std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // Dropping a trailing CR lets files with CRLF endings parse like LF ones.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            auto space = line.find(' ');
            // A line without a space gives an empty action, e.g. "prereqs" becomes name "prereqs",
            // action "".
            behaviour.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
        }
    }
    // An unlisted stage gives "", which matches no branch below, so the run prints nothing and
    // exits 0.
    auto action_of = [&](const std::string& name) -> std::string {
        for (const auto& [n, a] : behaviour)
            if (n == name) return a;
        return "";
    };
    const Params p = bind_params(args);
    if (p.manifest) {
        // When BRINDLE_TEST_REMOVE names a file, it is moved to "<name>.gone" and replaced by an
        // empty file; a failed move exits 99 before any manifest is printed.
        if (auto remove = brindle::platform::env_utf8("BRINDLE_TEST_REMOVE"); remove && !remove->empty()) {
            fs::path target = brindle::path_from_utf8(*remove);
            fs::path gone = target;
            gone += ".gone";
            if (!MoveFileW(target.c_str(), gone.c_str())) return 99;
            std::ofstream(target, std::ios::binary);
        }
        const std::string spoil = action_of("manifest");
        // "fail" exits 3 with padded text on stderr only; "broken" prints a non-JSON line and
        // exits 0.
        if (spoil == "fail") {
            say(stderr, "  boom  \n");
            return 3;
        }
        if (spoil == "broken") {
            say(stdout, "no manifest here\n");
            return 0;
        }
        // needs_user_input is true only for the action "ask"; e.g. "a ok" and "b ask" give two
        // stages, false then true.
        std::string stages;
        for (const auto& [name, action] : behaviour) {
            if (!stages.empty()) stages += ',';
            stages += "{\"name\":\"" + name + "\",\"title\":\"T " + name +
                      "\",\"category\":\"c\",\"needs_user_input\":" + (action == "ask" ? "true" : "false") + "}";
        }
        say(stdout, "{\"protocolVersion\":3,\"stages\":[" + stages + "]}\n");
        return 0;
    }
    const std::string stage = p.stage.value_or("");
    // Logs the stage twice, then each switch in a fixed order rather than the given one, then
    // BRINDLE_HOME, with CRLF endings; e.g. "-Json -Stage a" logs "a -Stage a -Json home=...".
    std::string call = stage + " -Stage " + stage;
    if (p.non_interactive) call += " -NonInteractive";
    if (p.json) call += " -Json";
    if (p.commit) call += " -Commit " + *p.commit;
    if (p.branch) call += " -Branch " + *p.branch;
    if (p.include_desktop) call += " -IncludeDesktop";
    const char* home = std::getenv("BRINDLE_HOME");
    call += std::string(" home=") + (home ? home : "");
    // Appended before acting, so "die" and "hang" still leave a record.
    std::ofstream(dir / "calls", std::ios::binary | std::ios::app) << call << "\r\n";

    const std::string action = action_of(stage);
    const std::string head = "{\"stage\":\"" + stage + "\",";
    // "ask" answers the same as "ok"; it differs only in the manifest.
    if (action == "ok" || action == "ask") say(stdout, head + "\"ok\":true}\n");
    else if (action == "skip") say(stdout, head + "\"ok\":true,\"skipped\":true,\"reason\":\"nothing to do\"}\n");
    else if (action == "die") TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1)); // as Stop-Process does
    else if (action == "fail") {
        // "fail" and "fail2" both report failure, exiting 1 and 2, and only "fail" carries a
        // reason.
        say(stdout, head + "\"ok\":false,\"reason\":\"disk full\"}\n");
        return 1;
    } else if (action == "fail2") {
        say(stdout, head + "\"ok\":false}\n");
        return 2;
    } else if (action == "hang") {
        say(stdout, "working\n");
        // Prints a non-JSON line, then sleeps a minute without ever giving a result.
        Sleep(60'000);
    } else if (action == "big" || action == "huge") {
        // A single result line whose data is 200,000 characters, or 5,000,000 for "huge".
        say(stdout, head + "\"ok\":true,\"data\":\"" + std::string(action == "huge" ? 5'000'000 : 200'000, 'x') + "\"}\n");
    } else if (action == "flood") {
        const std::string out = "some progress output, repeated to fill the pipe well past what a run keeps of it\n";
        const std::string err = "some warning output, repeated to fill the pipe well past what a run keeps of it\n";
        // Alternates about 75,000 unflushed lines on each stream, so a reader that drains only one
        // pipe leaves this process blocked once the other pipe fills.
        for (int i = 0; i < 75'000; ++i) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fwrite(err.data(), 1, err.size(), stderr);
        }
        say(stdout, head + "\"ok\":true}\n");
    } else if (action == "foreign-first" || action == "foreign-after" || action == "foreign-only") {
        const std::string foreign = "{\"stage\":\"some-other-tool\",\"ok\":true}\n";
        const std::string own = head + "\"ok\":false,\"reason\":\"build failed\"}\n";
        // The foreign line names another stage; "foreign-only" prints just that and exits 0, while
        // the other two put it before or after a failing own result and exit 3.
        if (action == "foreign-only") {
            say(stdout, foreign);
            return 0;
        }
        say(stdout, action == "foreign-first" ? foreign + own : own + foreign);
        return 3;
    } else if (action == "deep") {
        // First a failing result whose data nests 100,000 arrays, then a second, successful result
        // for the same stage.
        say(stdout, head + "\"ok\":false,\"reason\":\"too deep\",\"data\":" + std::string(100'000, '[') +
                        std::string(100'000, ']') + "}\n");
        say(stdout, head + "\"ok\":true}\n");
    }
    return 0;
}

bool opens_with(const fs::path& script, std::string_view opening) {
    std::ifstream in(script, std::ios::binary);
    // Reads at most the opening's length plus three bytes, room for a byte-order mark; a missing
    // or short file yields a short head that fails starts_with.
    std::string head(opening.size() + 3, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.starts_with("\xEF\xBB\xBF")) head.erase(0, 3);
    return head.starts_with(opening);
}

// tests/powershell/fixtures/install.ps1
int run_fixture(const std::vector<std::string>& args) {
    std::string mode, stage;
    bool desktop = false;
    // Only mode, stage and the desktop flag are kept; -Commit and -Branch values are skipped so
    // they are never taken as switches, and the last of -Manifest or -Stage decides the mode.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-Manifest") mode = "manifest";
        else if (args[i] == "-Stage" && i + 1 < args.size()) mode = "stage", stage = args[++i];
        else if (args[i] == "-IncludeDesktop") desktop = true;
        else if ((args[i] == "-Commit" || args[i] == "-Branch") && i + 1 < args.size()) ++i;
    }
    if (mode == "manifest") {
        // A plain line and a JSON object that is not a manifest come before the manifest, whose
        // second stage spells needsUserInput in camel case.
        std::printf("Reading the plan...\n");
        std::printf("{\"progress\":\"not a manifest\"}\n");
        std::printf("{\"protocolVersion\":1,\"stages\":[{\"name\":\"prereqs\",\"title\":\"Checking prerequisites\","
                    "\"category\":\"system\",\"needs_user_input\":false},{\"name\":\"desktop\",\"title\":\"Building "
                    "the desktop app\",\"category\":\"app\",\"needsUserInput\":false}]}\n");
        return 0;
    }
    if (mode == "stage") {
        // stdout is flushed before the stderr line so the two reports keep their order.
        std::printf("running %s in %s\n", stage.c_str(), brindle::path_to_utf8(std::filesystem::current_path()).c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "home is %s\n", brindle::platform::env_utf8("BRINDLE_HOME").value_or("unset").c_str());
        // "desktop" is skipped without -IncludeDesktop, "fail" exits 2, and any other name, even
        // empty, succeeds and echoes the desktop flag.
        if (stage == "desktop" && !desktop) {
            std::printf("{\"stage\":\"desktop\",\"ok\":true,\"skipped\":true,\"reason\":\"not wanted\"}\n");
        } else if (stage == "fail") {
            std::printf("{\"stage\":\"fail\",\"ok\":false,\"reason\":\"it broke\"}\n");
            return 2;
        } else {
            std::printf("{\"stage\":\"%s\",\"ok\":true,\"data\":{\"desktop\":%s}}\n", stage.c_str(),
                        desktop ? "true" : "false");
        }
        return 0;
    }
    std::fprintf(stderr, "usage: install.ps1 -Manifest | -Stage <name>\n");
    return 64;
}
#endif

} // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    // Binary mode stops the C runtime from turning "\n" into CRLF, so the bytes written match
    // POSIX.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // In UTF-8 on every system (Windows: as the C runtime's parser splits the wide command line).
    std::vector<std::string> args{"powershell"};
    // Slot 0 holds a fixed name so args[i] lines up with argv[i]; an argument that cannot be read
    // becomes "".
    for (auto& a : brindle::platform::command_line_args(argc, argv)) args.push_back(a.value_or(""));
    // Six entries are the least that holds the program name, four switches and a script path.
    if (args.size() < 6) {
        std::fprintf(stderr, "fake powershell: too few arguments\n");
        return 97;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (args[i + 1] != switches[i]) {
            std::fprintf(stderr, "fake powershell: argument %zu is %s, not %s\n", i + 1, args[i + 1].c_str(),
                         switches[i]);
            return 97;
        }
    }
#ifdef _WIN32
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(args[5]), ec)) {
        std::fprintf(stderr, "fake powershell: no script at %s\n", args[5].c_str());
        return 98;
    }
    const fs::path script = brindle::path_from_utf8(args[5]);
    // Everything after the script path, from index 6 on, is passed to the fixture.
    std::vector<std::string> script_args(args.begin() + 6, args.end());
    if (opens_with(script, stages_fixture_opening)) return run_stages_fixture(script, script_args);
    return run_fixture(script_args);
#else
    std::vector<char*> exec_args{const_cast<char*>("sh")};
    // The script path becomes sh's first argument and the rest follow as its positional
    // parameters; the pointers stay valid because execv either replaces the process or returns
    // here.
    for (std::size_t i = 5; i < args.size(); ++i) exec_args.push_back(args[i].data());
    exec_args.push_back(nullptr);
    ::execv("/bin/sh", exec_args.data());
    // Reached only when execv fails.
    std::perror("fake powershell: exec /bin/sh");
    return 98;
#endif
}
