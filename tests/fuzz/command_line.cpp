// The command line: start-up options and the update run's branch. Arguments are the input cut at
// NUL bytes; one that is not valid UTF-8 reaches the program as "not Unicode".

#include "base/ref_name.hpp"
#include "base/text.hpp"
#include "fuzz/oracle.hpp"
#include "lib/options.hpp"
#include "update/update_run.hpp"

using namespace brindle;

// Cuts the input at NUL bytes into arguments, works out from them alone which flags must be set,
// then checks that both parsers agree with that reading.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::optional<std::string>> args;
    bool update = false, force = false, unattended = false, window_only_breach = false;
    for (auto part : fuzz::split_nul(fuzz::as_text(data, size))) {
        // A part that is not valid UTF-8 stays in the list as an empty optional and sets no flag.
        if (!is_valid_utf8(part)) {
            args.emplace_back(std::nullopt);
            continue;
        }
        // Flags only ever turn on, so a repeated option changes nothing, and only exact matches
        // count: "--update=1" leaves update false.
        update = update || part == "--update";
        force = force || part == "--repair" || part == "--reinstall";
        unattended = unattended || part == "--unattended";
        window_only_breach = window_only_breach || part.starts_with("--progress=") || part == "--no-desktop" ||
                             part == "--launch" || part == "--no-launch";
        args.emplace_back(std::string(part));
    }
    auto options = app::parse_startup_options(args);
    fuzz::require(options.update == update && options.force_setup == force, "options match exactly");
    fuzz::require(options.unattended == unattended, "--unattended matches exactly");
    // If any of these options appears without "--unattended", parsing must report a usage error.
    fuzz::require(unattended || !window_only_breach || options.usage_error.has_value(),
                  "an unattended option with a window is bad usage");
    fuzz::require(options.args == args, "the whole command line is kept");
    auto branch = update::branch_from_args(args);
    if (branch)
        fuzz::require(!branch->empty() && is_valid_utf8(*branch) && !branch_name_fault(*branch),
                      "a branch handed on is a valid branch name");
    // With "--unattended", either a branch is handed on or parsing must report a usage error.
    fuzz::require(branch || !unattended || options.usage_error.has_value(),
                  "an invalid branch without a window is bad usage");
    return 0;
}
