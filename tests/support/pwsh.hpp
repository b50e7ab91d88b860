#pragma once
// PowerShell 7 for the tests that run real PowerShell scripts (the demo product's install.ps1):
// `pwsh` on PATH, else where scripts/install-pwsh puts it (scripts/setup --test does). Without it
// those tests skip.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_list.hpp"
#include "platform/system.hpp"
#include "powershell/interpreter.hpp"
#include "powershell/support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brindle::test {

inline constexpr const char* no_pwsh =
    "PowerShell 7 (pwsh) is not installed: scripts/setup --test installs it into build/deps/pwsh";

inline std::optional<std::filesystem::path> find_pwsh() {
    // The Windows build is tested under Wine, where PowerShell does not run.
    if constexpr (platform::is_windows) return std::nullopt;
    if (auto on_path = platform::find_on_path("pwsh")) return on_path;
    auto installed = std::filesystem::path(BRINDLE_SOURCE_DIR) / "build" / "deps" / "pwsh" / "pwsh";
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec)) return installed;
    return std::nullopt;
}

// PowerShell 7 where the program looks for Windows PowerShell first (powershell.exe under
// SystemRoot), for as long as this lives: the program then starts it with the command line it
// gives PowerShell on Windows.
class PwshAsSystemPowershell {
public:
    PwshAsSystemPowershell(const std::filesystem::path& pwsh, const TempDir& dir)
        : env_("SystemRoot", (dir / "Windows").string()) {
        auto at = system_powershell(dir / "Windows");
        std::filesystem::create_directories(at.parent_path());
        // A link, not a copy: the tool's launcher finds its runtime files beside its real path.
        std::filesystem::create_symlink(std::filesystem::absolute(pwsh), at);
    }

private:
    ScopedEnv env_;
};

} // namespace brindle::test
