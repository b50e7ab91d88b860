// Runs upgrade_cached_script on a PowerShell script with the process's file size limit set
// low, so that writing the temporary file fails part way. Prints each report on its own line.
// Usage: upgrade_under_file_limit <path> <max file bytes>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "install_script/upgrade.hpp"

int main(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return 2;
#else
    if (argc != 3) return 2;
    std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of ending the process
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoul(argv[2], nullptr, 10);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    brindle::install_script::upgrade_cached_script(
        argv[1], [](std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); },
        brindle::install_script::ScriptKind::PowerShell);
    return 0;
#endif
}
