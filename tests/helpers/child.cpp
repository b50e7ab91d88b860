// A child process for the process tests that behaves the same on every system. Its arguments
// are steps, run in order:
//   out=TEXT / err=TEXT  write TEXT to stdout / stderr (escapes: \n \r \\ \xHH), unbuffered
//   exit=N               end with exit code N
//   sleep=MS             wait MS milliseconds
//   ticks                write "tick\n" every 50 ms, forever
//   bg=MS:TEXT           start a copy of this program that holds our stdout and stderr, waits
//                        MS milliseconds, then writes TEXT to stdout; do not wait for it
//   bgpid=MS:TEXT        the same, but the copy first writes "pid=" and its process id, a newline
//   bgaway=MS:TEXT       the same as bg, but the copy leaves our process group or job (a new
//                        session; CREATE_BREAKAWAY_FROM_JOB), as a daemon does
//   pid                  write "pid=" and our process id, a newline
//   cwd                  write the working folder and a newline
//   env=NAME             write the variable's value (or "<unset>") and a newline
//   stdin                write how many bytes standard input held before its end, and a newline
//   close                close stdout and stderr (later writes go nowhere)
//   signal=N             (POSIX) raise signal N
//   args ...             write every later argument followed by a newline; ends the steps
// Without an exit step the program ends with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/args.hpp"
#include "platform/env.hpp"
#include "platform/process_query.hpp"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/win/wide.hpp"
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
using brindle::platform::win::widen;
#endif

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        if (e == 'n') out += '\n';
        else if (e == 'r') out += '\r';
        else if (e == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else out += e;
    }
    return out;
}

void write(std::FILE* stream, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#ifdef _WIN32
void start_holder(const std::string& ms, const std::string& text, bool announce, bool away) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\"" + (announce ? L" pid" : L"") + L" sleep=" + widen(ms) +
                       L" \"out=" + widen(text) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    DWORD flags = CREATE_NO_WINDOW | (away ? CREATE_BREAKAWAY_FROM_JOB : 0);
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "child: could not start the holder\n");
        std::exit(90);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// Closes what the C runtime and the process hold of the standard handles. The console goes too:
// Wine's console host inherits a console program's handles, and holds the pipes until it ends.
// Nothing is written after this step.
void close_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    _close(1);
    _close(2);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    CloseHandle(out);
    CloseHandle(err);
    FreeConsole();
}
#else
void start_holder(const std::string& ms, const std::string& text, bool announce, bool away) {
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string pid_arg = "pid", sleep_arg = "sleep=" + ms, out_arg = "out=" + text;
    std::vector<char*> argv{self.data()};
    if (announce) argv.push_back(pid_arg.data());
    argv.insert(argv.end(), {sleep_arg.data(), out_arg.data(), nullptr});
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (away) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "child: could not start the holder\n");
        std::exit(90);
    }
}

void close_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(null_fd);
}
#endif

} // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // In UTF-8 on every system (Windows: as the C runtime's parser splits the wide command line).
    std::vector<std::string> args{"child"};
    for (auto& a : brindle::platform::command_line_args(argc, argv)) args.push_back(a.value_or(""));
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view step = args[i];
        auto eq = step.find('=');
        std::string_view key = step.substr(0, eq);
        std::string value(eq == std::string_view::npos ? std::string_view() : step.substr(eq + 1));
        if (key == "out") write(stdout, unescape(value));
        else if (key == "err") write(stderr, unescape(value));
        else if (key == "exit") return std::atoi(value.c_str());
        else if (key == "sleep") sleep_ms(std::atol(value.c_str()));
        else if (key == "ticks") {
            for (;;) {
                write(stdout, "tick\n");
                sleep_ms(50);
            }
        } else if (key == "bg" || key == "bgpid" || key == "bgaway") {
            auto colon = value.find(':');
            start_holder(value.substr(0, colon), colon == std::string::npos ? "" : value.substr(colon + 1),
                         key == "bgpid", key == "bgaway");
        } else if (key == "pid") {
            write(stdout, "pid=" + std::to_string(brindle::platform::current_pid()) + "\n");
        } else if (key == "cwd") {
            write(stdout, brindle::path_to_utf8(std::filesystem::current_path()) + "\n");
        } else if (key == "env") {
            write(stdout, brindle::platform::env_utf8(value).value_or("<unset>") + "\n");
        } else if (key == "stdin") {
            std::size_t total = 0;
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) total += n;
            write(stdout, std::to_string(total) + "\n");
        } else if (key == "close") {
            close_output();
        } else if (key == "signal") {
#ifndef _WIN32
            std::raise(std::atoi(value.c_str()));
#endif
        } else if (key == "args") {
            for (std::size_t j = i + 1; j < args.size(); ++j) write(stdout, args[j] + "\n");
            return 0;
        } else {
            std::fprintf(stderr, "child: unknown step %s\n", args[i].c_str());
            return 91;
        }
    }
    return 0;
}
