#include "platform/system_account.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace brindle::platform {
namespace {

#ifdef _WIN32
// The tests run as a person's account (under Wine too, whose user is never LocalSystem).
TEST(SystemAccount, AnOrdinaryUserIsNotTheSystemAccount) { EXPECT_FALSE(runs_as_system_account()); }
#else
// root counts as the system account when its HOME is another than its own (sudo keeping the
// caller's HOME, a service given one): its per-user install would land there, owned by root.
TEST(SystemAccount, RootWithAnotherHome) {
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string root_home = root->pw_dir;
    test::TempDir other;
    struct Case {
        const char* what;
        std::optional<std::string> home; // nullopt: unset
        bool as_root_is_system;
    };
    const Case cases[] = {
        {"root's own home", root_home, false},
        {"root's own home with a final slash", root_home + "/", false},
        {"root's own home spelled with ..", root_home + "/../" + std::filesystem::path(root_home).filename().string(),
         false},
        {"no HOME: the password database's, root's own", std::nullopt, false},
        {"empty HOME", std::string(), false},
        {"another folder", other.path().string(), true},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("HOME", c.home);
        EXPECT_EQ(runs_as_system_account(), ::geteuid() == 0 && c.as_root_is_system) << c.what;
    }
}
#endif

} // namespace
} // namespace brindle::platform
