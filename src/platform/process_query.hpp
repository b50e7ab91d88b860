#pragma once
// Questions about other processes: is one still running, which processes run an executable,
// and ending a process with its descendants.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindle::platform {

std::uint32_t current_pid();

// True only when the process exists and has not exited (Windows: its exit code reads
// STILL_ACTIVE; POSIX: it exists and is not a zombie).
bool process_is_running(std::uint32_t pid);

struct ProcessImage {
    std::uint32_t pid;
    std::string image_path; // full executable path as UTF-8
};
// Every process whose executable path can be read, in the system's snapshot order; nullopt
// when no snapshot can be taken. The number of processes looked at is the list's size.
std::optional<std::vector<ProcessImage>> process_images();

// Forcibly ends a process and its descendants (taskkill /F /T /PID on Windows), waiting until
// the request is done; failures are ignored.
void kill_process_tree(std::uint32_t pid);

// True when the file exists and cannot be opened for reading and writing with sharing of read,
// write and delete access (someone holds it open exclusively).
bool file_is_held(const std::filesystem::path& p);

} // namespace brindle::platform
