/*
 * Adds the UTF-8 byte-order mark to a cached PowerShell script that lacks one, rewriting the file
 * in place. Read and write failures only produce warnings through report_line, and the file is
 * then used as it is.
 */
#include "install_script/upgrade.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "install_script/bom.hpp"
#include "platform/fs.hpp"

namespace brindle::install_script {

namespace fs = std::filesystem;

void upgrade_cached_script(const fs::path& path, const ReportLine& report_line, ScriptKind kind) {
    if (!uses_utf8_bom(kind)) return;
    auto content = platform::read_file(path);
    if (!content) {
        report_line(fmt::format("[bootstrap] WARNING: could not read cached script {} for BOM check: {}",
                                path_to_utf8(path), content.error()));
        return;
    }
    // A copy that already has the mark is left untouched and nothing is reported, so repeated runs
    // stay quiet.
    if (has_utf8_bom(*content)) return;

    // The whole file is replaced with the marked content; if the write fails, the unmarked copy
    // stays on disk.
    auto written = platform::write_file_replacing(path, ensure_utf8_bom(*content));
    if (!written) {
        report_line(fmt::format("[bootstrap] WARNING: could not upgrade cached {} with UTF-8 BOM: {}",
                                path_to_utf8(path), written.error()));
        return;
    }
    report_line(fmt::format("[bootstrap] upgraded cached {} with UTF-8 BOM (#67193)", path_to_utf8(path)));
}

} // namespace brindle::install_script
