// Stands in for powershell.exe: checks the fixed switches in front of the script, then runs the
// script. On POSIX the script is handed to sh with the remaining arguments. Windows has no sh, so
// there the fake carries out the fixture install script's protocol itself (see
// tests/powershell/fixtures/install.ps1), after checking that the script file is there.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/args.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <filesystem>

#include "base/text.hpp"
#include "platform/env.hpp"
#else
#include <unistd.h>
#endif

namespace {

const char* const switches[] = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"};

#ifdef _WIN32
// What the fixture script does with its arguments.
int run_fixture(const std::vector<std::string>& args) {
    std::string mode, stage;
    bool desktop = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-Manifest") mode = "manifest";
        else if (args[i] == "-Stage" && i + 1 < args.size()) mode = "stage", stage = args[++i];
        else if (args[i] == "-IncludeDesktop") desktop = true;
        else if ((args[i] == "-Commit" || args[i] == "-Branch") && i + 1 < args.size()) ++i;
    }
    if (mode == "manifest") {
        std::printf("Reading the plan...\n");
        std::printf("{\"progress\":\"not a manifest\"}\n");
        std::printf("{\"protocolVersion\":1,\"stages\":[{\"name\":\"prereqs\",\"title\":\"Checking prerequisites\","
                    "\"category\":\"system\",\"needs_user_input\":false},{\"name\":\"desktop\",\"title\":\"Building "
                    "the desktop app\",\"category\":\"app\",\"needsUserInput\":false}]}\n");
        return 0;
    }
    if (mode == "stage") {
        std::printf("running %s in %s\n", stage.c_str(), brindle::path_to_utf8(std::filesystem::current_path()).c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "home is %s\n", brindle::platform::env_utf8("BRINDLE_HOME").value_or("unset").c_str());
        if (stage == "desktop" && !desktop) {
            std::printf("{\"stage\":\"desktop\",\"ok\":true,\"skipped\":true,\"reason\":\"not wanted\"}\n");
        } else if (stage == "fail") {
            std::printf("{\"stage\":\"fail\",\"ok\":false,\"reason\":\"it broke\"}\n");
            return 2;
        } else {
            std::printf("{\"stage\":\"%s\",\"ok\":true,\"data\":{\"desktop\":%s}}\n", stage.c_str(),
                        desktop ? "true" : "false");
        }
        return 0;
    }
    std::fprintf(stderr, "usage: install.ps1 -Manifest | -Stage <name>\n");
    return 64;
}
#endif

} // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // In UTF-8 on every system (Windows: as the C runtime's parser splits the wide command line).
    std::vector<std::string> args{"powershell"};
    for (auto& a : brindle::platform::command_line_args(argc, argv)) args.push_back(a.value_or(""));
    if (args.size() < 6) {
        std::fprintf(stderr, "fake powershell: too few arguments\n");
        return 97;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (args[i + 1] != switches[i]) {
            std::fprintf(stderr, "fake powershell: argument %zu is %s, not %s\n", i + 1, args[i + 1].c_str(),
                         switches[i]);
            return 97;
        }
    }
#ifdef _WIN32
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(args[5]), ec)) {
        std::fprintf(stderr, "fake powershell: no script at %s\n", args[5].c_str());
        return 98;
    }
    return run_fixture(std::vector<std::string>(args.begin() + 6, args.end()));
#else
    std::vector<char*> exec_args{const_cast<char*>("sh")};
    for (std::size_t i = 5; i < args.size(); ++i) exec_args.push_back(args[i].data());
    exec_args.push_back(nullptr);
    ::execv("/bin/sh", exec_args.data());
    std::perror("fake powershell: exec /bin/sh");
    return 98;
#endif
}
