/*
 * Checks how a log filter built from an environment value decides whether a record at a given
 * level and target passes. A table runs values through the lenient from_env_value: an unset value
 * means info, a malformed value throws out the whole setting and falls back to info, and the
 * longest matching target prefix decides. A second test checks that the strict parse rejects a
 * whole value when any one piece is malformed.
 */
#include "log/filter.hpp"

#include <gtest/gtest.h>

namespace brindle::log {
namespace {

// Three targets under one prefix and one outside it, so prefix matching and exact matching can be
// told apart.
constexpr std::string_view lib = "brindle_bootstrap_lib";
constexpr std::string_view ps = "brindle_bootstrap_lib::powershell";
constexpr std::string_view boot = "brindle_bootstrap_lib::bootstrap";
constexpr std::string_view out = "bootstrap.log";

// One row holds the variable's value (nullopt when unset), the record's level and target, and
// whether the record should pass.
struct Case {
    const char* name;
    std::optional<std::string> env;
    Level level;
    std::string_view target;
    bool allowed;
};

TEST(Filter, DirectiveTable) {
    const Case cases[] = {
        {"unset means info", std::nullopt, Level::Info, lib, true},
        {"unset hides debug", std::nullopt, Level::Debug, lib, false},
        {"empty passes nothing", "", Level::Error, lib, false},
        {"only commas pass nothing", " , ,", Level::Error, lib, false},
        {"debug for all", "debug", Level::Debug, out, true},
        {"debug hides trace", "debug", Level::Trace, ps, false},
        {"level letter case", "DeBuG", Level::Debug, lib, true},
        {"module at trace", "brindle_bootstrap_lib::powershell=trace,warn", Level::Trace, ps, true},
        {"others at warn", "brindle_bootstrap_lib::powershell=trace,warn", Level::Info, boot, false},
        {"others pass warn", "brindle_bootstrap_lib::powershell=trace,warn", Level::Warn, boot, true},
        {"prefix covers children", "brindle_bootstrap_lib=debug", Level::Debug, ps, true},
        {"unmatched target is off", "brindle_bootstrap_lib=debug", Level::Error, out, false},
        {"longest match wins over shorter", "brindle_bootstrap_lib=trace,brindle_bootstrap_lib::bootstrap=error",
         Level::Info, boot, false},
        {"longest match wins in any order", "brindle_bootstrap_lib::bootstrap=error,brindle_bootstrap_lib=trace",
         Level::Info, ps, true},
        {"bare target enables every level", "bootstrap.log", Level::Trace, out, true},
        {"bare target leaves others off", "bootstrap.log", Level::Error, lib, false},
        {"off silences", "off", Level::Error, lib, false},
        {"target off", "info,bootstrap.log=off", Level::Error, out, false},
        {"invalid level falls back to info", "brindle_bootstrap_lib=verbose", Level::Info, out, true},
        {"fallback hides debug", "debug,brindle_bootstrap_lib=verbose", Level::Debug, lib, false},
        {"missing target is invalid", "=debug", Level::Debug, lib, false},
        {"empty pieces skipped", ",debug,", Level::Debug, lib, true},
    };
    for (const auto& c : cases) {
        // An invalid piece does not fail here. As the "verbose" rows show, the whole value is
        // ignored and info applies, so debug stays hidden even where "debug" was also given.
        auto f = Filter::from_env_value(c.env);
        EXPECT_EQ(f.allows(c.level, c.target), c.allowed) << c.name;
    }
}

TEST(Filter, StrictParseRejectsWholeValue) {
    EXPECT_FALSE(Filter::parse("info,x=loud"));
    EXPECT_FALSE(Filter::parse("x=debug=1"));
    ASSERT_TRUE(Filter::parse("info,x=debug"));
    // A bare level is a directive of its own, so this value yields two.
    EXPECT_EQ(Filter::parse("info,x=debug")->directives().size(), 2u);
}

} // namespace
} // namespace brindle::log
