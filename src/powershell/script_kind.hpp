#pragma once
// The kinds of install script the program knows how to run: Windows runs the PowerShell
// script, other systems the shell-script twin, which speaks the same protocol. Script sourcing
// owns the type and the file names; running uses the same values.

#include "install_script/script_file.hpp"

namespace brindle::powershell {

using install_script::native_script_kind;
using install_script::script_file_name;
using install_script::ScriptKind;

} // namespace brindle::powershell
