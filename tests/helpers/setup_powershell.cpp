// The setup program with the install script of Windows: install.ps1, started by the PowerShell
// that find_powershell picks, with Windows' command line. The journeys run it on Linux, with
// PowerShell 7 put where Windows PowerShell is looked for first (under SystemRoot).
#include "install_script/script_file.hpp"
#include "lib/program.hpp"

int main(int argc, char** argv) {
    brindle::bootstrap::BootstrapRunOptions options;
    options.kind = brindle::install_script::ScriptKind::PowerShell;
    return brindle::app::run_program(argc, argv, std::move(options));
}
