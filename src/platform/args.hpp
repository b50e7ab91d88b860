#pragma once
// The command line after the program path, as UTF-8. An argument that is not valid Unicode
// comes back as nullopt so that it matches no option.

#include <optional>
#include <string>
#include <vector>

namespace brindle::platform {

// POSIX reads argv; Windows reads the process's own wide command line and ignores argv.
std::vector<std::optional<std::string>> command_line_args(int argc, char** argv);

} // namespace brindle::platform
