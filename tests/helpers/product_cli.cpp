// Stands in for the product CLI (brindle-agent) in the update tests; behaves the same on every
// system. Copied to where the CLI is looked for, it:
//   - appends "<arguments>|<working folder>|<TALLOW_UPDATE_HANDOFF_PID>|<PYTHONUNBUFFERED>" to
//     $BRINDLE_HOME/calls, then "  marker present" when the update claim marker exists;
//   - writes "out of <command>" to stdout and "err of <command>" to stderr;
//   - exits with the first line of $BRINDLE_HOME/plan-<command>, which it takes off the plan
//     (0 when the plan is empty or missing). The entry "2other" first writes a live-looking claim
//     marker naming another process, then exits with 2;
//   - when $BRINDLE_HOME/hold-<command> exists, starts a descendant that keeps its output for a
//     minute, says "holding <own pid> <descendant pid>" and waits for it;
//   - when $BRINDLE_HOME/gate-<command> exists, says "at the gate <own pid>" and waits (a minute
//     at most) until it is gone, as a slow pull and rebuild would keep the update going.
// "serve [FILE]" instead stays alive for a minute as a backend shim would, keeping its own
// executable busy and, when given, FILE open without sharing write access.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "paths/locations.hpp"
#include "platform/args.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process_query.hpp"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using brindle::path_from_utf8;
using brindle::path_to_utf8;

// Takes the first line off the plan file.
std::string next_planned(const fs::path& plan) {
    auto text = brindle::platform::read_file(plan);
    if (!text || text->empty()) return "0";
    std::istringstream in(*text);
    std::string first, rest, line;
    std::getline(in, first);
    while (std::getline(in, line)) rest += line + "\n";
    std::ofstream(plan, std::ios::binary | std::ios::trunc) << rest;
    return first;
}

void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

int serve(const std::vector<std::string>& args) {
#ifdef _WIN32
    HANDLE held = INVALID_HANDLE_VALUE;
    if (args.size() > 1)
        held = CreateFileW(path_from_utf8(args[1]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (args.size() > 1 && held == INVALID_HANDLE_VALUE) return 93;
#else
    // POSIX has no share modes: a running program's executable is what cannot be opened for writing.
    (void)args;
#endif
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

// A descendant that inherits this process's output, as "sleep 60 &" does in a shell script.
std::uint32_t start_holder() {
    const fs::path self = brindle::platform::current_exe_path().value_or(fs::path());
#ifdef _WIN32
    std::wstring line = L"\"" + self.wstring() + L"\" serve";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
#else
    pid_t pid = fork();
    if (pid == 0) {
        execl(self.c_str(), self.c_str(), "serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid > 0 ? static_cast<std::uint32_t>(pid) : 0;
#endif
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> args;
    for (auto& a : brindle::platform::command_line_args(argc, argv)) args.push_back(a.value_or(""));
    if (!args.empty() && args[0] == "serve") return serve(args);

    const std::string command = args.empty() ? "" : args[0];
    auto home_text = brindle::platform::env_utf8("BRINDLE_HOME");
    if (!home_text) {
        std::fprintf(stderr, "product cli: BRINDLE_HOME is not set\n");
        return 92;
    }
    const fs::path home = path_from_utf8(*home_text);
    const fs::path marker = brindle::paths::update_claim_marker(home);

    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    std::string record = joined + "|" + path_to_utf8(fs::current_path()) + "|" +
                         brindle::platform::env_utf8("TALLOW_UPDATE_HANDOFF_PID").value_or("") + "|" +
                         brindle::platform::env_utf8("PYTHONUNBUFFERED").value_or("") + "\n";
    if (fs::exists(marker)) record += "  marker present\n";
    append(home / "calls", record);

    std::string planned = next_planned(home / ("plan-" + command));
    int code = 0;
    if (planned == "2other") {
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << "1\n" << brindle::unix_seconds_now();
        code = 2;
    } else {
        code = std::atoi(planned.c_str());
    }
    std::printf("out of %s\n", command.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "err of %s\n", command.c_str());
    std::fflush(stderr);
    if (fs::exists(home / ("gate-" + command))) {
        std::printf("at the gate %u\n", static_cast<unsigned>(brindle::platform::current_pid()));
        std::fflush(stdout);
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (fs::exists(home / ("gate-" + command)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fs::exists(home / ("hold-" + command))) {
        auto holder = start_holder();
        std::printf("holding %u %u\n", static_cast<unsigned>(brindle::platform::current_pid()), static_cast<unsigned>(holder));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    return code;
}
