#include "lib/options.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(StartupOptions, Table) {
    using Args = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        Args args;
        RunMode mode;
        bool force_setup;
    };
    const Case cases[] = {
        {"no arguments", {}, RunMode::Install, false},
        {"update", {"--update"}, RunMode::Update, false},
        {"update among others, repeated", {"x", "--update", "--branch", "b", "--update"}, RunMode::Update, false},
        {"letter case differs", {"--Update"}, RunMode::Install, false},
        {"single dash", {"-update"}, RunMode::Install, false},
        {"no dashes", {"update"}, RunMode::Install, false},
        {"value attached", {"--update=1"}, RunMode::Install, false},
        {"repair with update", {"--repair", "--update"}, RunMode::Update, true},
        {"reinstall", {"--reinstall"}, RunMode::Install, true},
        {"non-unicode argument ignored", {std::nullopt, "--update"}, RunMode::Update, false},
    };
    for (const auto& c : cases) {
        auto o = parse_startup_options(c.args);
        EXPECT_EQ(o.mode(), c.mode) << c.name;
        EXPECT_EQ(o.force_setup, c.force_setup) << c.name;
    }
}

TEST(RunMode, Forms) {
    EXPECT_EQ(log_form(RunMode::Install), "Install");
    EXPECT_EQ(log_form(RunMode::Update), "Update");
    EXPECT_EQ(wire_form(RunMode::Install), "install");
    EXPECT_EQ(wire_form(RunMode::Update), "update");
}

} // namespace
} // namespace brindle
