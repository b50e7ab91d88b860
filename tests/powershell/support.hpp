#pragma once
// The install-script fixtures of the run tests, and where PowerShell is looked for.

#include <filesystem>
#include <string>

#include "install_script/script_file.hpp"
#include "support/co_run.hpp"
#include "support/log_capture.hpp"

namespace brindle::test {

// The install script of the run tests: the fixture "stages" in this system's script language, run
// by sh here and by the fake powershell.exe on Windows. Its stages behave as the file "behaviour"
// beside it says (see tests/powershell/fixtures/stages.sh).
inline std::filesystem::path stages_fixture() {
    return std::filesystem::path(BRINDLE_SOURCE_DIR) / "tests" / "powershell" / "fixtures" /
           (std::string("stages.") + std::string(install_script::script_extension(install_script::native_script_kind)));
}

// Where PowerShell is looked for first under a SystemRoot (or windir) folder.
inline std::filesystem::path system_powershell(const std::filesystem::path& system_root) {
    return system_root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

} // namespace brindle::test
