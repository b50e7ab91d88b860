#pragma once
// Puts the UTF-8 byte-order mark in front of a cached PowerShell script that lacks it.

#include <filesystem>

#include "install_script/resolved_script.hpp"
#include "install_script/script_file.hpp"

namespace brindle::install_script {

// Never fails: a file that cannot be read or rewritten is reported as a warning and then used
// as it is. Shell scripts are left alone.
void upgrade_cached_script(const std::filesystem::path& path, const ReportLine& report_line,
                           ScriptKind kind = native_script_kind);

} // namespace brindle::install_script
