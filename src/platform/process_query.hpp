#pragma once
// Questions about other processes: is one still running, when did it start, which processes run
// an executable, and ending a process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::platform {

std::uint32_t current_pid();

// True only when the process exists and has not exited (Windows: its exit code reads
// STILL_ACTIVE; POSIX: it exists and is not a zombie).
bool process_is_running(std::uint32_t pid);

// When the process started, in milliseconds since 1970 by the system clock; nullopt when that
// cannot be read (no such process, no access).
std::optional<std::uint64_t> process_start_time_ms(std::uint32_t pid);

struct ProcessImage {
    std::uint32_t pid;
    std::string image_path; // full executable path as UTF-8
    // POSIX: when the executable is a script interpreter (is_script_interpreter) and its command
    // line runs a script ("python3 script ..." or "sh -e script ..."), the script's path, made
    // absolute against the process's working folder. Empty otherwise (a pager or an editor that
    // merely names a file runs no script), and always on Windows, where a launcher is its own
    // executable.
    std::string script_path;
};
// Whether an executable of this file name runs scripts given as its operand: python, pythonw,
// py, sh, bash, node and their kin, also versioned ("python3.11") or with ".exe".
bool is_script_interpreter(std::string_view file_name);
// Every process whose executable path can be read, in the system's snapshot order; nullopt
// when no snapshot can be taken. The number of processes looked at is the list's size.
std::optional<std::vector<ProcessImage>> process_images();

struct ProcessEntry {
    std::uint32_t pid;
    std::uint32_t parent;
    std::optional<std::uint64_t> started_ms; // as process_start_time_ms
};
// Every process with its parent, in the system's snapshot order; nullopt when no snapshot can
// be taken.
std::optional<std::vector<ProcessEntry>> process_snapshot();

// Forcibly ends one process (SIGKILL, TerminateProcess); false when that fails. Given the start
// time a snapshot saw (as process_start_time_ms), only the process that started then: an id that
// a later process has taken over since is left alone.
bool kill_process(std::uint32_t pid, std::optional<std::uint64_t> started_ms = std::nullopt);

// True when the file exists and cannot be opened for reading and writing with sharing of read,
// write and delete access (someone holds it open exclusively).
bool file_is_held(const std::filesystem::path& p);

} // namespace brindle::platform
