#pragma once
// Many racer helpers (tests/helpers/claim_racer.cpp) let go at the same instant on one home.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/helper_processes.hpp"
#include "support/temp_dir.hpp"

namespace brindle::test {

// Starts the racers with `extra` after their usual arguments, waits until all are ready, lets
// them go, and returns what each wrote ("won" or "lost"), in racer order; empty when they did
// not all get that far. The racers are ended before it returns.
inline std::vector<std::string> race(const std::filesystem::path& home, const std::filesystem::path& signals,
                                     int racers, std::vector<std::string> extra = {}) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(signals);
    HelperProcesses helpers;
    for (int i = 0; i < racers; ++i) {
        std::vector<std::string> args{path_to_utf8(home), path_to_utf8(signals), std::to_string(i)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!helpers.start(BRINDLE_HELPER_CLAIM_RACER, std::move(args))) return {};
    }
    auto all_there = [&](std::string_view prefix) {
        for (int i = 0; i < racers; ++i)
            if (!std::filesystem::exists(signals / fmt::format("{}.{}", prefix, i))) return false;
        return true;
    };
    if (!eventually([&] { return all_there("ready"); }, 120s)) return {};
    write_file(signals / "go", "");
    if (!eventually([&] { return all_there("result"); }, 120s)) return {};
    std::vector<std::string> results;
    for (int i = 0; i < racers; ++i) results.push_back(read_file(signals / fmt::format("result.{}", i)));
    write_file(signals / "end", "");
    EXPECT_TRUE(helpers.wait_all(60s));
    return results;
}

} // namespace brindle::test
