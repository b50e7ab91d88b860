/*
 * Tests where the interpreter lookup finds a script runner and what arguments it gets.
 * find_powershell tries SystemRoot's system path, then windir's, then powershell.exe and pwsh.exe
 * on PATH, and finally returns the bare name, skipping PATH entries that are not absolute. find_sh
 * falls back to /bin/sh, and interpreter_args puts fixed switches before the script and the
 * caller's arguments. Each test builds its candidates in a temporary tree and points the
 * environment at them.
 */
#include "powershell/interpreter.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path_list.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::powershell {
namespace {

namespace fs = std::filesystem;

void make_executable(const fs::path& p) {
    test::write_file(p, "#!/bin/sh\n");
    // owner_all replaces the permission bits, leaving the file executable by its owner only.
    fs::permissions(p, fs::perms::owner_all);
}

// Appended under a SystemRoot or windir folder.
const fs::path system_ps = fs::path("System32") / "WindowsPowerShell" / "v1.0" / "powershell.exe";

TEST(FindPowershell, PrefersTheSystemRootThenWindirThenPathThenTheBareName) {
    test::TempDir t;
    make_executable(t / "root" / system_ps);
    make_executable(t / "win" / system_ps);
    make_executable(t / "p2" / "pwsh.exe");
    make_executable(t / "p3" / "powershell.exe");
    make_executable(t / "home" / "bin" / "pwsh.exe");
    // This folder name holds ';' and only the quoted Windows case uses it.
    make_executable(t / "p;4" / "pwsh.exe");
    fs::create_directories(t / "empty");
    const std::string root = (t / "root").string(), win = (t / "win").string(), empty = (t / "empty").string();
    const std::string sep(1, platform::path_list_separator());
    // p1 is never created, so the PATH search has to move past a missing folder.
    const std::string path = (t / "p1").string() + sep + (t / "p2").string() + sep + (t / "p3").string();

    struct Case {
        const char* what;
        std::optional<std::string> system_root;
        std::optional<std::string> windir;
        std::optional<std::string> path;
        fs::path expected;
    };
    // The expected path follows from each case. "\xFF" in SystemRoot is treated like an unset one
    // and windir wins. p3's powershell.exe beats p2's pwsh.exe although p2 comes earlier on PATH.
    const Case cases[] = {
        {"system root first", root, win, path, t / "root" / system_ps},
        {"windir when SystemRoot is unset", std::nullopt, win, path, t / "win" / system_ps},
        {"windir when SystemRoot has no PowerShell", empty, win, path, t / "win" / system_ps},
        {"SystemRoot that is not Unicode", std::string("\xFF"), win, path, t / "win" / system_ps},
        {"powershell.exe on PATH before pwsh.exe", std::nullopt, empty, path, t / "p3" / "powershell.exe"},
        {"pwsh.exe on PATH", std::nullopt, std::nullopt, (t / "p1").string() + sep + (t / "p2").string(),
         t / "p2" / "pwsh.exe"},
#ifdef _WIN32
        {"a quoted PATH entry holding the separator", std::nullopt, std::nullopt,
         "\"" + (t / "p;4").string() + "\";" + (t / "p2").string(), t / "p;4" / "pwsh.exe"},
#else
        // The profile folder comes from HOME here; Windows asks the system for it.
        {"~ in a PATH entry", std::nullopt, std::nullopt, empty + sep + "~/bin", t / "home" / "bin" / "pwsh.exe"},
#endif
        {"nothing found", std::nullopt, std::nullopt, empty, "powershell.exe"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("SystemRoot", c.system_root);
        // HOME is set for every case so that "~/bin" expands to the temporary home.
        env.set("windir", c.windir).set("PATH", c.path).set("HOME", (t / "home").string());
        EXPECT_EQ(find_powershell(), c.expected) << c.what;
    }
}

// A child starts in a folder of its own: what a relative or empty PATH entry finds here would be
// another file, or none, there. Such entries are passed over and what is found is absolute.
TEST(FindPowershell, PassesOverRelativeAndEmptyPathEntries) {
    // The working folder becomes the temporary one, where rel/powershell.exe and ./powershell.exe
    // exist. Every PATH here starts with a relative or empty entry and must still yield the
    // absolute abs/pwsh.exe. RestoreCwd is declared first so its destructor restores the old
    // folder when the test returns.
    test::TempDir t;
    make_executable(t / "rel" / "powershell.exe");
    make_executable(t / "powershell.exe");
    make_executable(t / "abs" / "pwsh.exe");
    struct RestoreCwd {
        fs::path old = fs::current_path();
        ~RestoreCwd() { fs::current_path(old); }
    } restore;
    fs::current_path(t.path());
    const std::string sep(1, platform::path_list_separator());
    test::ScopedEnv env("SystemRoot", std::nullopt);
    env.set("windir", std::nullopt);
    for (const std::string& path : {"rel" + sep + (t / "abs").string(), "." + sep + (t / "abs").string(),
                                    sep + (t / "abs").string(), "./rel" + sep + sep + (t / "abs").string()}) {
        env.set("PATH", path);
        auto found = find_powershell();
        EXPECT_EQ(found, t / "abs" / "pwsh.exe") << path;
        EXPECT_TRUE(found.is_absolute()) << path;
    }
}

#ifndef _WIN32
// A PATH naming bin finds its sh, while a PATH with no sh gives /bin/sh.
TEST(FindSh, FallsBackToBinSh) {
    test::TempDir t;
    make_executable(t / "bin" / "sh");
    {
        test::ScopedEnv env("PATH", (t / "bin").string());
        EXPECT_EQ(find_sh(), t / "bin" / "sh");
    }
    test::ScopedEnv env("PATH", (t / "nothing").string());
    EXPECT_EQ(find_sh(), "/bin/sh");
    // A relative entry is passed over, even when it names the very folder.
    env.set("PATH", fs::relative(t / "bin").string());
    EXPECT_EQ(find_sh(), "/bin/sh");
}
#endif

// PowerShell gets -NoProfile, -ExecutionPolicy Bypass and -File before the script, sh gets the
// script first, and the caller's arguments follow unchanged. A script path with a space stays a
// single element.
TEST(InterpreterArgs, PutsTheSwitchesThenTheScriptThenTheCallersArguments) {
    fs::path script = "/c/my scripts/install.ps1";
    std::vector<std::string> extra{"-Stage", "b", "-Json", "a"};
    EXPECT_EQ(interpreter_args(ScriptKind::PowerShell, script, extra),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", "/c/my scripts/install.ps1",
                                        "-Stage", "b", "-Json", "a"}));
    EXPECT_EQ(interpreter_args(ScriptKind::Shell, "/c/install.sh", extra),
              (std::vector<std::string>{"/c/install.sh", "-Stage", "b", "-Json", "a"}));
}

} // namespace
} // namespace brindle::powershell
