#pragma once
// Starting helper programs from Windows tests (POSIX tests use std::system with sh).

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace brindle::test {

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
inline std::wstring quote_arg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// A started child; its environment is the test's own at the moment of the start.
class Child {
public:
    explicit Child(const std::vector<std::wstring>& argv, HANDLE stderr_to = nullptr) {
        std::wstring line;
        for (const auto& a : argv) {
            if (!line.empty()) line += L' ';
            line += quote_arg(a);
        }
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (stderr_to) {
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = nullptr;
            si.hStdOutput = nullptr;
            si.hStdError = stderr_to;
        }
        PROCESS_INFORMATION pi{};
        started_ = CreateProcessW(argv.front().c_str(), line.data(), nullptr, nullptr, stderr_to != nullptr,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
        if (started_) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (process_) {
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
    }

    bool started() const { return started_; }
    // The exit code, or nullopt when the child never started.
    std::optional<DWORD> wait() {
        if (!process_) return std::nullopt;
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

    // The exit code once the child has ended within `ms`, else nullopt.
    std::optional<DWORD> wait_for(DWORD ms) {
        if (!process_ || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    bool started_ = false;
    HANDLE process_ = nullptr;
};

// Runs a program to its end, its standard error going to a file; returns the exit code.
inline std::optional<DWORD> run_program(const std::vector<std::wstring>& argv,
                                        const std::optional<std::filesystem::path>& stderr_file = std::nullopt) {
    HANDLE err = nullptr;
    if (stderr_file) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        err = CreateFileW(stderr_file->c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(err, INVALID_HANDLE_VALUE);
    }
    std::optional<DWORD> code;
    {
        Child child(argv, err);
        code = child.wait();
    }
    if (err) CloseHandle(err);
    return code;
}

// A program path given to the tests at build time (UTF-8), in the form CreateProcessW takes.
inline std::wstring program(const char* utf8_path) { return path_from_utf8(utf8_path).native(); }

} // namespace brindle::test
#endif
