// Stands in for powershell.exe: checks the fixed switches in front of the script, then runs
// the script with sh, passing the remaining arguments on.
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    const char* switches[] = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"};
    if (argc < 6) {
        std::fprintf(stderr, "fake powershell: too few arguments\n");
        return 97;
    }
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(argv[i + 1], switches[i]) != 0) {
            std::fprintf(stderr, "fake powershell: argument %d is %s, not %s\n", i + 1, argv[i + 1], switches[i]);
            return 97;
        }
    }
    std::vector<char*> args{const_cast<char*>("sh")};
    for (int i = 5; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/bin/sh", args.data());
    std::perror("fake powershell: exec /bin/sh");
    return 98;
}
