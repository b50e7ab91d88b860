/*
 * Table tests for parse_startup_options, which turns the argument list into a run mode, flags, a
 * progress format and an optional usage error, plus tests for the two text forms of RunMode. Each
 * argument is an optional, and an empty one stands for an argument that could not be read as
 * Unicode. The tables show that options match only in their exact spelling and that repeated flags
 * are accepted. Conflicts and bad values land in usage_error, and the other fields are still
 * filled in.
 */
#include "lib/options.hpp"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

TEST(StartupOptions, Table) {
    using Args = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        Args args;
        RunMode mode;
        bool force_setup;
    };
    // An option matches only as written: lowercase, two dashes, no attached value. --update
    // anywhere selects Update, and both --repair and --reinstall set force_setup.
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

TEST(StartupOptions, UnattendedTable) {
    using Args = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        Args args;
        bool unattended;
        ProgressFormat progress;
        bool include_desktop;
        bool launch;
        std::optional<std::string> usage_error;
    };
    const auto text = ProgressFormat::Text, json = ProgressFormat::Json;
    // launch_at_end is off by default for install and on for update, and --launch or --no-launch
    // overrides that. The last --progress wins, while --progress and --no-desktop each need
    // --unattended. A --branch value that starts with a dash or holds two dots is a usage error
    // only in unattended runs.
    const Case cases[] = {
        {"window mode", {}, false, text, true, false, std::nullopt},
        {"install: no launch unless asked", {"--unattended"}, true, text, true, false, std::nullopt},
        {"install with launch, json", {"--launch", "--unattended", "--progress=json"}, true, json, true, true, std::nullopt},
        {"update: relaunch unless asked not to", {"--update", "--unattended"}, true, text, true, true, std::nullopt},
        {"update without relaunch", {"--unattended", "--update", "--no-launch"}, true, text, true, false, std::nullopt},
        {"no desktop; last progress wins", {"--unattended", "--no-desktop", "--progress=json", "--progress=text"}, true,
         text, false, false, std::nullopt},
        {"spelled differently: ignored", {"--Unattended", "--progress", "json", "-no-desktop"}, false, text, true, false,
         std::nullopt},
        {"unknown progress format", {"--unattended", "--progress=xml"}, true, text, true, false,
         "unknown progress format \"xml\" (use --progress=text or --progress=json)"},
        {"empty progress format", {"--unattended", "--progress="}, true, text, true, false,
         "unknown progress format \"\" (use --progress=text or --progress=json)"},
        {"launch both ways", {"--unattended", "--launch", "--no-launch"}, true, text, true, false,
         "--launch and --no-launch contradict each other"},
        {"progress with a window", {"--progress=json"}, false, json, true, false, "--progress needs --unattended"},
        {"no-desktop with a window", {"--update", "--no-desktop"}, false, text, false, true,
         "--no-desktop needs --unattended"},
        {"branch that reads as an option", {"--update", "--unattended", "--branch=--upload-pack=x"}, true, text, true,
         true, "invalid --branch \"--upload-pack=x\": not a valid branch name, since it begins with \"-\""},
        {"branch followed by the next option", {"--update", "--branch", "--unattended"}, true, text, true, true,
         "invalid --branch \"--unattended\": not a valid branch name, since it begins with \"-\""},
        {"branch with a range", {"--unattended", "--update", "--branch", "a..b"}, true, text, true, true,
         "invalid --branch \"a..b\": not a valid branch name, since it holds \"..\""},
        {"valid branch", {"--unattended", "--update", "--branch", "feature/x"}, true, text, true, true, std::nullopt},
        // The window's update run says it in the window.
        {"invalid branch with a window", {"--update", "--branch=a b"}, false, text, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto o = parse_startup_options(c.args);
        EXPECT_EQ(o.unattended, c.unattended) << c.name;
        EXPECT_EQ(o.progress, c.progress) << c.name;
        EXPECT_EQ(!o.no_desktop, c.include_desktop) << c.name;
        EXPECT_EQ(o.launch_at_end(), c.launch) << c.name;
        EXPECT_EQ(o.usage_error, c.usage_error) << c.name;
    }
    // --version and --help are both recorded, even alongside other options.
    auto o = parse_startup_options(Args{"--version", "--help", "--unattended"});
    EXPECT_TRUE(o.help && o.version);
}

// The log form is capitalized and the wire form is lowercase.
TEST(RunMode, Forms) {
    EXPECT_EQ(log_form(RunMode::Install), "Install");
    EXPECT_EQ(log_form(RunMode::Update), "Update");
    EXPECT_EQ(wire_form(RunMode::Install), "install");
    EXPECT_EQ(wire_form(RunMode::Update), "update");
}

} // namespace
} // namespace brindle::app
