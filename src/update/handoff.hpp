#pragma once
// The hand-off from the running product: wait until it lets go of its install files, and after a
// deadline force-kill leftover backend processes of its CLI.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/process_query.hpp"

namespace brindle::update {

struct HandoffTimings {
    std::chrono::milliseconds deadline{20'000};
    std::chrono::milliseconds poll{500};
    std::chrono::milliseconds settle{800};
};

// The files the product holds open while it runs, in the order they are checked.
std::vector<std::filesystem::path> install_files(const std::filesystem::path& install_root);
std::vector<std::filesystem::path> held_install_files(const std::vector<std::filesystem::path>& files);

struct ShimScan {
    std::vector<std::uint32_t> pids;
    std::size_t inspected = 0;
};
// Processes (other than this one, and outside other updaters' runs) whose executable is the shim,
// or whose interpreter runs it as a script; paths compare with ASCII letters case-insensitive.
ShimScan find_backend_shims(const std::filesystem::path& shim);
bool same_image_path(std::string_view a, std::string_view b);

// What a force-kill of `shim` ends: the shim and its descendants in the snapshot, except `spare`
// (the updater) and everything below it. Parents come before their children.
std::vector<std::uint32_t> shim_tree(const std::vector<platform::ProcessEntry>& processes, std::uint32_t shim,
                                     std::uint32_t spare);
// The same, sparing each of `spare` and everything below it.
std::vector<std::uint32_t> shim_tree(const std::vector<platform::ProcessEntry>& processes, std::uint32_t shim,
                                     const std::vector<std::uint32_t>& spare);

// The processes of other updaters' runs: every process but `own` whose executable is
// `own_image` (this program), with its descendants (its run's CLI child and what that started),
// except `own` and what lies below it. None of them is ever the product's shim.
std::vector<std::uint32_t> other_updater_runs(const std::vector<platform::ProcessImage>& images,
                                              const std::vector<platform::ProcessEntry>& processes,
                                              std::string_view own_image, std::uint32_t own);

using LineReporter = std::function<void(std::string_view)>;

boost::asio::awaitable<void> run_handoff(const std::filesystem::path& install_root, LineReporter report,
                                         HandoffTimings timings = {});

} // namespace brindle::update
